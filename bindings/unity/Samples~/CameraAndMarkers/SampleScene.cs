// The sample's scene, made when it starts so that the scene file holds one
// object and nothing that depends on a Unity version: a Unity camera with the
// package's MarkerTrackingCamera (the camera picture behind everything, the
// projection of the real camera), and one MarkerAnchor with a cube of the
// marker's size standing on it. The camera file and the pattern ship with
// the sample as .bytes assets. Open CameraAndMarkers.unity and press Play;
// print the pattern (tobrel-a.png in the repository's data/patterns) at 80 mm.
//
// In a scene of your own the same takes no code: MarkerTrackingCamera on the
// Main Camera with the camera file dragged in, a MarkerAnchor with a pattern
// dragged in, the content under the anchor.
using Tobrel;
using UnityEngine;

public sealed class SampleScene : MonoBehaviour
{
    [Tooltip("Camera to connect; empty for the first one listed")]
    public string deviceName = "";

    public TrackingMode trackingMode = TrackingMode.Refined;

    [Tooltip("The camera's ARToolKit parameter file (.bytes)")]
    public TextAsset cameraFile;

    [Tooltip("The marker's pattern file (.bytes)")]
    public TextAsset pattern;

    [Tooltip("Side of the printed black square, metres")]
    public float patternWidth = 0.08f;

    [Tooltip("Show the picture mirrored (like a mirror) or the right way round")]
    public bool mirrored = true;

    private void Awake()
    {
        // Inactive while the fields are set: Awake runs on activation, as it
        // would for objects saved in a scene.
        var view = new GameObject("Scene camera");
        view.SetActive(false);
        view.AddComponent<Camera>();
        var tracking = view.AddComponent<MarkerTrackingCamera>();
        tracking.deviceName = deviceName;
        tracking.trackingMode = trackingMode;
        tracking.cameraFile = cameraFile;
        tracking.mirrored = mirrored;
        new GameObject("Light").AddComponent<Light>().type = LightType.Directional;

        var anchor = new GameObject("Marker anchor").AddComponent<MarkerAnchor>();
        anchor.tracking = tracking;
        anchor.pattern = pattern;
        anchor.patternWidth = patternWidth;
        GameObject cube = GameObject.CreatePrimitive(PrimitiveType.Cube);
        cube.transform.SetParent(anchor.transform, false);
        cube.transform.localScale = Vector3.one * patternWidth;
        cube.transform.localPosition = new Vector3(0f, patternWidth / 2f, 0f);  // standing on the marker
        view.SetActive(true);
    }
}
