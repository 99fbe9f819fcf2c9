// Places this GameObject on a marker of one pattern and hides its content
// while the marker is not seen.
//
// Put the anchor under the Unity camera that MarkerTracking.sceneCamera
// names (camera at the local origin, looking along +z), and the content
// under the anchor, at the marker's size in the unit of
// MarkerTracking.patternWidth: it covers the printed marker.
//
// How the library's numbers map onto Unity's left-handed axes (x right,
// y up, z forward): MarkerPose.Position and Rotation are the marker's pose in
// the camera frame turned half a turn about the optical axis (x left, y up,
// z forward), a proper rotation (see HostAxes). Taken unchanged as Unity's
// localPosition and localRotation, y and z agree with the picture and x runs
// the other way: the scene is the picture's mirror image, as in a mirror, so
// CameraBackground shows the picture mirrored too (mirrored = true) and the
// objects sit on their markers when the Unity camera sees as the real one
// does (MarkerTracking sets its projection from the camera file). With
// mirrored = false the anchor turns the pose into the plain view
// (HostAxes.Unmirrored*: x negated, the rotation's y and z negated).
// (The library's own position, MarkerPose.HostPosition, carries a factor 1.5
// on x and y; Position has it undone.)
//
// The anchor's own axes: +z is the marker's normal, out of its face towards
// the camera; x and y lie in the marker's plane. A cube of the marker's side
// at local (0, 0, side / 2) stands on the marker.
using Tobrel;
using UnityEngine;

public sealed class MarkerAnchor : MonoBehaviour
{
    public MarkerTracking tracking;

    [Tooltip("Id of the pattern: its place in MarkerTracking.patternFiles")]
    public int patternId = 0;

    [Tooltip("Shown while the marker is seen")]
    public GameObject content;

    private void LateUpdate()
    {
        MarkerPose[] markers = tracking != null ? tracking.Markers(patternId) : new MarkerPose[0];
        bool seen = markers.Length > 0;
        if (content != null && content.activeSelf != seen) content.SetActive(seen);
        if (!seen) return;
        MarkerPose pose = markers[0];
        foreach (MarkerPose candidate in markers)
            if (candidate.Confidence > pose.Confidence) pose = candidate;
        bool mirrored = tracking.background == null || tracking.background.mirrored;
        Vec3 position = mirrored ? pose.Position : HostAxes.UnmirroredPosition(pose.Position);
        Quat rotation = mirrored ? pose.Rotation : HostAxes.UnmirroredRotation(pose.Rotation);
        transform.localPosition = position.ToVector3();
        transform.localRotation = rotation.ToQuaternion();
    }
}
