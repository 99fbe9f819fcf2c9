// Builds the sample's scene when it starts, so that the scene file holds one
// object and nothing that depends on a Unity version: a Unity camera at the
// origin looking along +z, the camera picture on a quad behind everything
// (CameraBackground), the tracker (MarkerTracking), and one anchor per
// pattern with a cube of the marker's size standing on it (MarkerAnchor).
// Open CameraAndMarkers.unity and press Play; put the camera file and the
// patterns under Assets/StreamingAssets/UnityTobrel/ first.
using UnityEngine;

public sealed class SampleScene : MonoBehaviour
{
    [Tooltip("Camera to connect; empty for the first one listed")]
    public string deviceName = "";

    [Tooltip("ARToolKit camera parameter file, relative to StreamingAssets")]
    public string cameraParamFile = "UnityTobrel/camera_640x480.dat";

    [Tooltip("Pattern files, relative to StreamingAssets; one anchor each")]
    public string[] patternFiles = { "UnityTobrel/tobrel-a.patt" };

    [Tooltip("Side of the printed black square, metres")]
    public float patternWidth = 0.08f;

    [Tooltip("Show the picture mirrored (like a mirror) or the right way round")]
    public bool mirrored = true;

    private void Awake()
    {
        var sceneCamera = new GameObject("Scene camera").AddComponent<Camera>();
        sceneCamera.clearFlags = CameraClearFlags.SolidColor;
        sceneCamera.backgroundColor = Color.black;
        new GameObject("Light").AddComponent<Light>().type = LightType.Directional;

        GameObject picture = GameObject.CreatePrimitive(PrimitiveType.Quad);
        picture.name = "Camera picture";
        Destroy(picture.GetComponent<Collider>());
        picture.transform.SetParent(sceneCamera.transform, false);

        // Inactive while the fields are set: Awake runs on activation, as it
        // would for objects saved in a scene.
        var rig = new GameObject("UnityTobrel");
        rig.SetActive(false);
        var background = rig.AddComponent<CameraBackground>();
        background.deviceName = deviceName;
        background.target = picture.GetComponent<Renderer>();
        background.mirrored = mirrored;
        var tracking = rig.AddComponent<MarkerTracking>();
        tracking.background = background;
        tracking.sceneCamera = sceneCamera;
        tracking.cameraParamFile = cameraParamFile;
        tracking.patternFiles = patternFiles;
        tracking.patternWidth = patternWidth;
        for (int id = 0; id < patternFiles.Length; ++id)
        {
            var anchor = new GameObject("Marker anchor " + id).AddComponent<MarkerAnchor>();
            anchor.transform.SetParent(sceneCamera.transform, false);
            anchor.tracking = tracking;
            anchor.patternId = id;
            GameObject cube = GameObject.CreatePrimitive(PrimitiveType.Cube);
            cube.transform.SetParent(anchor.transform, false);
            cube.transform.localScale = Vector3.one * patternWidth;
            cube.transform.localPosition = new Vector3(0f, 0f, patternWidth / 2f);
            anchor.content = cube;
        }
        rig.SetActive(true);
    }
}
