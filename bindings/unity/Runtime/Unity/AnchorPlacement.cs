// What the anchors share: turning a pose in MarkerTrackingCamera's local
// frame (the library's position and rotation, mirrored or not as the picture
// is) into a world pose with the content's axes, and showing or hiding the
// anchored content.
using UnityEngine;
using UnityEngine.Events;

namespace Tobrel
{
    internal static class AnchorPlacement
    {
        // 180 degrees about (0, 1, 1): y to the face's normal, z to its top edge.
        internal static readonly Quaternion NormalUpTurn = new Quaternion(0f, 0.70710678f, 0.70710678f, 0f);

        /// <summary>The world pose of a marker or board the library placed at `position` and
        /// `rotation` (its mirrored form, as MarkerPose and BoardPose give them), `scale` times
        /// its unit.</summary>
        internal static Pose WorldPose(MarkerTrackingCamera tracking, Vec3 position, Quat rotation, float scale,
                                       ContentAxes axes)
        {
            bool mirrored = tracking.mirrored;
            Vec3 p = mirrored ? position : HostAxes.UnmirroredPosition(position);
            Quat q = mirrored ? rotation : HostAxes.UnmirroredRotation(rotation);
            Quaternion local = q.ToQuaternion();
            if (axes == ContentAxes.NormalUp) local = local * NormalUpTurn;
            Transform view = tracking.transform;
            return new Pose(view.position + view.rotation * (p.ToVector3() * scale), view.rotation * local);
        }

        /// <summary>Where a point of the tracked face's own frame (x, y in its plane, z out of
        /// its face, in its unit) lies in the anchor's local frame: with MarkerAxes at (x, -y,
        /// z) for the picture shown plainly and at (-x, -y, z) mirrored (Unity's axes are
        /// left-handed, the tracker's right-handed), turned on with the axes for
        /// NormalUp.</summary>
        internal static Vector3 LocalPoint(Vector3 point, float scale, bool mirrored, ContentAxes axes)
        {
            Vector3 m = new Vector3(mirrored ? -point.x : point.x, -point.y, point.z) * scale;
            return axes == ContentAxes.NormalUp ? Quaternion.Inverse(NormalUpTurn) * m : m;
        }

        /// <summary>Changes `isTracked` to `tracked`, showing or hiding the children when
        /// `hideWhenLost`, and raises the matching UnityEvent; false when nothing changed (then
        /// the caller raises no event either).</summary>
        internal static bool ChangeTracked(ref bool isTracked, bool tracked, Transform anchor, bool hideWhenLost,
                                           UnityEvent onFound, UnityEvent onLost)
        {
            if (tracked == isTracked) return false;
            isTracked = tracked;
            if (hideWhenLost) ShowChildren(anchor, tracked);
            (tracked ? onFound : onLost).Invoke();
            return true;
        }

        internal static void ShowChildren(Transform anchor, bool shown)
        {
            for (int i = 0; i < anchor.childCount; ++i)
            {
                GameObject child = anchor.GetChild(i).gameObject;
                if (child.activeSelf != shown) child.SetActive(shown);
            }
        }
    }
}
