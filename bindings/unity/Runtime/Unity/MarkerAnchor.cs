// Places its GameObject on a marker of one pattern, anywhere in the scene:
// drag the pattern (a .patt file named .bytes, imported as a TextAsset) into
// the Inspector and put the content under the anchor, at the marker's size
// in metres. While the marker is not seen the content is hidden.
//
// Where the pose comes from: MarkerTrackingCamera's Unity camera sees as the
// real camera does, and MarkerPose.Position and Rotation place the marker in
// that camera's local frame (see HostAxes; the plain view's form when the
// picture is not mirrored). The anchor turns that into a world pose through
// the camera's transform (TrackedAnchor).
using UnityEngine;

namespace Tobrel
{
    [AddComponentMenu("UnityTobrel/Marker Anchor")]
    public sealed class MarkerAnchor : TrackedAnchor<MarkerAnchor>
    {
        [Tooltip("The marker's pattern file, imported as a TextAsset (name it .bytes)")]
        public TextAsset pattern;

        [Tooltip("Side of the printed black square, metres")]
        public float patternWidth = 0.08f;

        [Tooltip("Markers matched with less confidence (0 to 1) are not taken")]
        public float minConfidence = 0f;

        /// <summary>The library's result the pose was made from.</summary>
        public MarkerPose Marker { get; private set; }

        protected override void Follow()
        {
            MarkerPose best;
            if (!Seen(out best))
            {
                SetTracked(false);
                return;
            }
            Marker = best;
            Place(best.Position, best.Rotation, 1f);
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
    }
}
