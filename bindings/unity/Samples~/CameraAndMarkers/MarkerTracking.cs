// Sets the tracker up on the CameraBackground's camera and detects the
// markers once per frame; MarkerAnchor components read the results.
//
// It uses the adaptive-threshold path, which reads the colour stream that
// the background shows. The library's fixed-threshold path (tracker.Detect)
// reads grey frames of the working size instead, so it serves hosts that
// stream in grey and show no colour picture.
using System;
using System.IO;
using Tobrel;
using UnityEngine;

public sealed class MarkerTracking : MonoBehaviour
{
    public CameraBackground background;

    [Tooltip("The Unity camera that looks at the scene; its projection is matched to the real camera's")]
    public Camera sceneCamera;

    [Tooltip("Match the Unity camera's principal point too (its projection matrix), not only its field of view")]
    public bool exactProjection = true;

    [Tooltip("Place and size the background's renderer so that the picture fills the Unity camera's view")]
    public bool fitBackground = true;

    [Tooltip("Distance of the fitted picture from the Unity camera, in the unit of patternWidth")]
    public float backgroundDistance = 10f;

    [Tooltip("The Unity camera's clip planes, in the unit of patternWidth")]
    public float nearClip = 0.02f;
    public float farClip = 20f;

    [Tooltip("ARToolKit camera parameter file, relative to StreamingAssets")]
    public string cameraParamFile = "UnityTobrel/camera_640x480.dat";

    [Tooltip("Pattern files, relative to StreamingAssets; their ids follow this order")]
    public string[] patternFiles = { "UnityTobrel/tobrel-a.patt" };

    [Tooltip("Side of the printed black square, metres (Unity's unit): poses come in this unit")]
    public float patternWidth = 0.08f;

    [Tooltip("Side of the adaptive threshold's neighbourhood, pixels (odd); 0: the library's default for the working width")]
    public int blockSize = 0;

    [Tooltip("Subtracted from the neighbourhood mean, grey levels")]
    public float constant = AdaptiveThreshold.DefaultConstant;

    [Tooltip("Smooth the poses over time (one-euro filter)")]
    public bool smoothing = false;

    public MarkerTracker Tracker { get; private set; }

    private MarkerPose[][] markers_ = new MarkerPose[0][];
    private int detectedFrame_ = -1;

    /// <summary>The markers of a pattern found in this frame (empty when none).</summary>
    public MarkerPose[] Markers(int patternId)
    {
        DetectOnce();
        if (patternId < 0 || patternId >= markers_.Length || markers_[patternId] == null) return new MarkerPose[0];
        return markers_[patternId];
    }

    private void Start()
    {
        if (background == null || background.Camera == null)
        {
            Debug.LogError("MarkerTracking: the CameraBackground has no camera");
            enabled = false;
            return;
        }
        try
        {
            string paramPath = Path.Combine(Application.streamingAssetsPath, cameraParamFile);
            Tracker = new MarkerTracker(background.Camera, paramPath);
            foreach (string file in patternFiles)
                Tracker.LoadPattern(Path.Combine(Application.streamingAssetsPath, file), patternWidth);
            if (smoothing) Tracker.Smoothing = new PoseSmoothing();
            if (sceneCamera != null) MatchSceneCamera(CameraParameters.Load(paramPath));
            markers_ = new MarkerPose[patternFiles.Length][];
        }
        catch (Exception e)
        {
            Debug.LogError("MarkerTracking: " + e.Message);
            DisposeTracker();
            enabled = false;
        }
    }

    private void Update()
    {
        DetectOnce();
    }

    // The Unity camera sees as the real one does: its field of view (and with
    // exactProjection its principal point) from the camera file, for the
    // picture the way the background shows it.
    private void MatchSceneCamera(CameraParameters parameters)
    {
        FrameSize working = Tracker.WorkingSize;
        bool mirrored = background.mirrored;
        sceneCamera.nearClipPlane = nearClip;
        sceneCamera.farClipPlane = farClip;
        sceneCamera.fieldOfView = (float)parameters.VerticalFieldOfView;
        sceneCamera.aspect = (float)working.Width / working.Height;
        float[] projection;
        if (exactProjection)
        {
            projection = parameters.HostProjection(working, nearClip, farClip, mirrored);
            sceneCamera.projectionMatrix = projection.ToMatrix4x4();
        }
        else
        {
            float f = (float)(1.0 / Math.Tan(parameters.VerticalFieldOfView * Math.PI / 360.0));
            projection = new float[16];
            projection[0] = f / sceneCamera.aspect;
            projection[5] = f;
        }
        if (fitBackground && background.target != null) FitPicture(background.target.transform, projection);
    }

    // Puts the picture under the Unity camera at backgroundDistance, covering
    // exactly what the projection shows there.
    private void FitPicture(Transform picture, float[] projection)
    {
        float d = Mathf.Min(backgroundDistance, 0.9f * farClip);
        picture.SetParent(sceneCamera.transform, false);
        picture.localRotation = Quaternion.identity;
        picture.localPosition = new Vector3(projection[2] * d / projection[0], projection[6] * d / projection[5], d);
        picture.localScale = new Vector3(2f * d / projection[0], 2f * d / projection[5], 1f);
    }

    // One detection per frame, whichever script asks first.
    private void DetectOnce()
    {
        if (Tracker == null || detectedFrame_ == Time.frameCount) return;
        detectedFrame_ = Time.frameCount;
        int block = blockSize > 0 ? blockSize : AdaptiveThreshold.BlockSizeFor(Tracker.WorkingSize.Width);
        bool detected = Tracker.DetectAdaptive(new AdaptiveThreshold(block, constant));
        for (int id = 0; id < markers_.Length; ++id)
            markers_[id] = detected ? Tracker.GetMarkers(id) : new MarkerPose[0];
    }

    private void OnDestroy()
    {
        DisposeTracker();
    }

    private void DisposeTracker()
    {
        // The camera tears its tracker down too; this keeps the order explicit
        // when only the tracking object goes away.
        if (Tracker != null && background != null && background.Camera != null) Tracker.Dispose();
        Tracker = null;
    }
}
