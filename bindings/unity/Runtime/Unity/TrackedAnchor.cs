// What MarkerAnchor and BoardAnchor share: the tracking component they read,
// the content's axes, hiding the content while nothing is seen, the found
// and lost events, and turning a pose in MarkerTrackingCamera's local frame
// (the library's position and rotation, mirrored or not as the picture is)
// into a world pose, so that the camera may move and the anchor need not be
// its child.
using System;
using UnityEngine;
using UnityEngine.Events;

namespace Tobrel
{
    /// <summary>Which way the anchor's axes stand on the marker or board.</summary>
    public enum ContentAxes
    {
        /// <summary>+y out of the marker's face (its normal), +z towards its printed top edge, as
        /// Unity's AR packages place content on an image: a model made standing on the ground
        /// stands on the marker.</summary>
        NormalUp = 0,
        /// <summary>The tracker's marker axes: +z out of the marker's face, +y towards its top
        /// edge, x in its plane (to the left edge in the plain view, the right edge mirrored:
        /// Unity's axes are left-handed).</summary>
        MarkerAxes = 1,
    }

    /// <summary>An anchor of type T: content placed on what it tracks, hidden while that is
    /// not seen.</summary>
    public abstract class TrackedAnchor<T> : MonoBehaviour where T : TrackedAnchor<T>
    {
        [Tooltip("The camera-and-tracking component; empty: the first one in the scene")]
        public MarkerTrackingCamera tracking;

        [Tooltip("Which way the content stands on it")]
        public ContentAxes axes = ContentAxes.NormalUp;

        [Tooltip("Hide the children while it is not seen")]
        public bool hideWhenLost = true;

        [Tooltip("Raised when it comes into view")]
        public UnityEvent onFound = new UnityEvent();

        [Tooltip("Raised when it is lost from view")]
        public UnityEvent onLost = new UnityEvent();

        public event Action<T> Found;
        public event Action<T> Lost;

        /// <summary>Whether it was seen in this frame.</summary>
        public bool IsTracked { get; private set; }

        /// <summary>The anchor's world pose, as last seen.</summary>
        public Pose Pose { get; private set; }

        // From the library's rotation (Unity's axes, in which the face's +y runs
        // to its bottom edge): NormalUp, 90 degrees about x, y to the face's
        // normal and z to its top edge; MarkerAxes, a half turn about z, y to the
        // top edge.
        private static readonly Quaternion NormalUpTurn = new Quaternion(0.70710678f, 0f, 0f, 0.70710678f);
        private static readonly Quaternion MarkerAxesTurn = new Quaternion(0f, 0f, 1f, 0f);

        private Quaternion Turn { get { return axes == ContentAxes.NormalUp ? NormalUpTurn : MarkerAxesTurn; } }

        /// <summary>Places the anchor where this frame sees it, or reports it lost.</summary>
        protected abstract void Follow();

        protected virtual void OnEnable()
        {
            ShowChildren(!hideWhenLost);
        }

        protected virtual void OnDisable()
        {
            SetTracked(false);
        }

        protected void LateUpdate()
        {
            if (tracking == null) tracking = FindObjectOfType<MarkerTrackingCamera>();
            Follow();
        }

        /// <summary>Places the anchor at a pose the library gave (`position`, `rotation` in their
        /// mirrored form, as MarkerPose and BoardPose have them), `scale` times its unit, and
        /// reports it found.</summary>
        protected void Place(Vec3 position, Quat rotation, float scale)
        {
            bool mirrored = tracking.mirrored;
            Vec3 p = mirrored ? position : HostAxes.UnmirroredPosition(position);
            Quat q = mirrored ? rotation : HostAxes.UnmirroredRotation(rotation);
            Quaternion local = q.ToQuaternion() * Turn;
            Transform view = tracking.transform;
            Pose = new Pose(view.position + view.rotation * (p.ToVector3() * scale), view.rotation * local);
            transform.SetPositionAndRotation(Pose.position, Pose.rotation);
            SetTracked(true);
        }

        /// <summary>Where a point of the tracked face's own frame (x to its right edge, y to its
        /// top edge, z out of it, in its unit) lies in the anchor's local frame, `scale` times:
        /// (x, z, y) with NormalUp and (-x, y, z) with MarkerAxes for the picture shown plainly,
        /// x changing sign when it is mirrored (Unity's axes are left-handed, the tracker's
        /// right-handed: in one of the two views x turns over).</summary>
        protected Vector3 FacePoint(Vector3 point, float scale)
        {
            bool mirrored = tracking == null || tracking.mirrored;
            // In the library's rotation's own axes.
            Vector3 m = new Vector3(mirrored ? -point.x : point.x, -point.y, point.z) * scale;
            return Quaternion.Inverse(Turn) * m;
        }

        protected void SetTracked(bool tracked)
        {
            if (tracked == IsTracked) return;
            IsTracked = tracked;
            if (hideWhenLost) ShowChildren(tracked);
            (tracked ? onFound : onLost).Invoke();
            Action<T> raised = tracked ? Found : Lost;
            if (raised != null) raised((T)this);
        }

        private void ShowChildren(bool shown)
        {
            for (int i = 0; i < transform.childCount; ++i)
            {
                GameObject child = transform.GetChild(i).gameObject;
                if (child.activeSelf != shown) child.SetActive(shown);
            }
        }
    }
}
