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

    [Tooltip("The Unity camera that looks at the scene; its field of view is matched to the real camera's")]
    public Camera sceneCamera;

    [Tooltip("ARToolKit camera parameter file, relative to StreamingAssets")]
    public string cameraParamFile = "UnityTobrel/camera_640x480.dat";

    [Tooltip("Pattern files, relative to StreamingAssets; their ids follow this order")]
    public string[] patternFiles = { "UnityTobrel/tobrel-a.patt" };

    [Tooltip("Side of the printed black square, millimetres")]
    public float patternWidth = 80f;

    [Tooltip("Side of the adaptive threshold's neighbourhood, pixels (odd)")]
    public int blockSize = 25;

    [Tooltip("Subtracted from the neighbourhood mean, grey levels")]
    public float constant = 7f;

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
            if (sceneCamera != null)
                sceneCamera.fieldOfView = (float)CameraParameters.Load(paramPath).HostVerticalFieldOfView;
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

    // One detection per frame, whichever script asks first.
    private void DetectOnce()
    {
        if (Tracker == null || detectedFrame_ == Time.frameCount) return;
        detectedFrame_ = Time.frameCount;
        bool detected = Tracker.DetectAdaptive(new AdaptiveThreshold(blockSize, constant));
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
