// Places its GameObject on a marker of one pattern, anywhere in the scene:
// drag the pattern (a .patt file named .bytes, imported as a TextAsset) into
// the Inspector and put the content under the anchor, at the marker's size
// in metres. While the marker is not seen the content is hidden.
//
// Where the pose comes from: MarkerTrackingCamera's Unity camera sees as the
// real camera does, and MarkerPose.Position and Rotation place the marker in
// that camera's local frame (see HostAxes; the plain view's form when the
// picture is not mirrored). The anchor turns that into a world pose through
// the camera's transform, so the camera may move and the anchor need not be
// its child.
using System;
using UnityEngine;
using UnityEngine.Events;

namespace Tobrel
{
    /// <summary>Which way the anchor's axes stand on the marker.</summary>
    public enum ContentAxes
    {
        /// <summary>+y out of the marker's face (its normal), +z towards its printed top edge, as
        /// Unity's AR packages place content on an image: a model made standing on the ground
        /// stands on the marker.</summary>
        NormalUp = 0,
        /// <summary>The tracker's marker axes: +z out of the marker's face, +y towards its top
        /// edge, x in its plane.</summary>
        MarkerAxes = 1,
    }

    [AddComponentMenu("UnityTobrel/Marker Anchor")]
    public sealed class MarkerAnchor : MonoBehaviour
    {
        [Tooltip("The camera-and-tracking component; empty: the first one in the scene")]
        public MarkerTrackingCamera tracking;

        [Tooltip("The marker's pattern file, imported as a TextAsset (name it .bytes)")]
        public TextAsset pattern;

        [Tooltip("Side of the printed black square, metres")]
        public float patternWidth = 0.08f;

        [Tooltip("Which way the content stands on the marker")]
        public ContentAxes axes = ContentAxes.NormalUp;

        [Tooltip("Markers matched with less confidence (0 to 1) are not taken")]
        public float minConfidence = 0f;

        [Tooltip("Hide the children while the marker is not seen")]
        public bool hideWhenLost = true;

        [Tooltip("Raised when the marker comes into view")]
        public UnityEvent onFound = new UnityEvent();

        [Tooltip("Raised when the marker is lost from view")]
        public UnityEvent onLost = new UnityEvent();

        public event Action<MarkerAnchor> Found;
        public event Action<MarkerAnchor> Lost;

        /// <summary>Whether the marker was seen in this frame.</summary>
        public bool IsTracked { get { return isTracked_; } }

        /// <summary>The anchor's world pose on the marker, as last seen.</summary>
        public Pose Pose { get; private set; }

        /// <summary>The library's result the pose was made from.</summary>
        public MarkerPose Marker { get; private set; }

        private bool isTracked_;

        private void OnEnable()
        {
            AnchorPlacement.ShowChildren(transform, !hideWhenLost);
        }

        private void OnDisable()
        {
            SetTracked(false);
        }

        private void LateUpdate()
        {
            if (tracking == null) tracking = FindObjectOfType<MarkerTrackingCamera>();
            MarkerPose best;
            if (!Seen(out best))
            {
                SetTracked(false);
                return;
            }
            Marker = best;
            Pose = AnchorPlacement.WorldPose(tracking, best.Position, best.Rotation, 1f, axes);
            transform.SetPositionAndRotation(Pose.position, Pose.rotation);
            SetTracked(true);
        }

        private bool Seen(out MarkerPose best)
        {
            best = new MarkerPose();
            if (tracking == null || pattern == null || !(patternWidth > 0f)) return false;
            int id = tracking.PatternId(pattern);
            if (id < 0) return false;
            bool any = false;
            foreach (MarkerPose candidate in tracking.Markers(id, patternWidth))
            {
                if (candidate.Confidence < minConfidence || (any && candidate.Confidence <= best.Confidence)) continue;
                best = candidate;
                any = true;
            }
            return any;
        }

        private void SetTracked(bool tracked)
        {
            if (!AnchorPlacement.ChangeTracked(ref isTracked_, tracked, transform, hideWhenLost, onFound, onLost)) return;
            Action<MarkerAnchor> raised = tracked ? Found : Lost;
            if (raised != null) raised(this);
        }
    }
}
