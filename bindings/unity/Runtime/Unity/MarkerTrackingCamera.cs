// The camera-and-tracking component: put it on the Unity camera that looks at
// the scene (the Main Camera), set the device, mode, tracking mode and camera
// file in the Inspector, and put MarkerAnchor and BoardAnchor components
// where content should sit on markers and boards. It opens the camera when the object wakes, shows the
// picture behind everything, matches the Unity camera's projection to the
// real one, detects once a frame and releases the camera when the object
// goes away.
using System;
using System.Collections.Generic;
using UnityEngine;

namespace Tobrel
{
    /// <summary>How a picture of another aspect than the view's is fitted.</summary>
    public enum PictureFit
    {
        /// <summary>The whole picture, bars beside or above and below it.</summary>
        Letterbox = 0,
        /// <summary>The whole view, the picture cut at two edges.</summary>
        Crop = 1,
    }

    [AddComponentMenu("UnityTobrel/Marker Tracking Camera")]
    [DisallowMultipleComponent]
    [DefaultExecutionOrder(-100)]
    public sealed class MarkerTrackingCamera : MonoBehaviour
    {
        [Header("Camera")]
        [Tooltip("Camera to connect; empty for the first one listed")]
        public string deviceName = "";

        [Tooltip("Video mode to apply; -1 keeps mode 0, which connecting applies")]
        public int modeIndex = -1;

        [Header("Tracking")]
        [Tooltip("Refined: the most accurate poses, the picture undistorted. Exact: ARToolKit's results, the picture as captured")]
        public TrackingMode trackingMode = TrackingMode.Refined;

        [Tooltip("The camera's ARToolKit parameter file, imported as a TextAsset (name it .bytes)")]
        public TextAsset cameraFile;

        [Tooltip("Patterns loaded at the start, ids in this order (for scripts that read Markers by id); anchors load theirs too")]
        public TextAsset[] patterns = new TextAsset[0];

        [Tooltip("Side of the adaptive threshold's neighbourhood, pixels (odd); 0: the library's default for the working width")]
        public int blockSize = 0;

        [Tooltip("Subtracted from the neighbourhood mean, grey levels")]
        public float constant = AdaptiveThreshold.DefaultConstant;

        [Tooltip("Smooth the poses over time (one-euro filter)")]
        public bool smoothing = false;

        [Header("Picture")]
        [Tooltip("Show the picture mirrored, as in a mirror (a camera facing the user), or the right way round")]
        public bool mirrored = true;

        [Tooltip("A picture of another aspect than the view: whole with bars, or filling the view")]
        public PictureFit fit = PictureFit.Letterbox;

        [Tooltip("Distance of the picture from this camera, metres: behind all content")]
        public float pictureDistance = 10f;

        [Tooltip("This camera's clip planes, metres")]
        public float nearClip = 0.02f;
        public float farClip = 20f;

        /// <summary>The library's camera, or null when it could not be opened.</summary>
        public TobrelCamera Capture { get; private set; }
        public MarkerTracker Tracker { get; private set; }
        public CameraParameters Parameters { get; private set; }
        /// <summary>The frame texture the picture shows.</summary>
        public Texture2D Texture { get; private set; }
        /// <summary>The object that shows the picture (a child of this one).</summary>
        public GameObject Picture { get; private set; }
        /// <summary>The Unity camera this component drives.</summary>
        public UnityEngine.Camera ViewCamera { get; private set; }

        /// <summary>The camera's stream as this frame found it.</summary>
        public StreamState State { get; private set; }

        private readonly Dictionary<TextAsset, int> patternIds_ = new Dictionary<TextAsset, int>();
        private readonly Dictionary<long, MarkerPose[]> markers_ = new Dictionary<long, MarkerPose[]>();
        private readonly Dictionary<string, int> boardIds_ = new Dictionary<string, int>();
        private readonly Dictionary<int, BoardPose?> boards_ = new Dictionary<int, BoardPose?>();
        private bool detected_;
        private int detectedFrame_ = -1;
        private Material material_;
        private Mesh mesh_;
        private float[] projection_;
        private int viewWidth_, viewHeight_;
        private PictureFit appliedFit_;

        /// <summary>The id of a pattern asset, loaded the first time it is asked for (those of
        /// `patterns` at the start, in order); -1 when it cannot be loaded (the reason is logged
        /// once).</summary>
        public int PatternId(TextAsset pattern)
        {
            if (pattern == null || Tracker == null) return -1;
            int id;
            if (patternIds_.TryGetValue(pattern, out id)) return id;
            try
            {
                id = Tracker.LoadPattern(pattern.bytes, 1f, pattern.name);
            }
            catch (Exception e)
            {
                Debug.LogError("MarkerTrackingCamera: pattern '" + pattern.name + "': " + e.Message);
                id = -1;
            }
            patternIds_[pattern] = id;
            return id;
        }

        /// <summary>The id of a board file, loaded the first time it is asked for; -1 when it
        /// cannot be loaded (the reason is logged once). A relative path is taken in
        /// StreamingAssets, where a build keeps the board file and the patterns it names beside
        /// itself.</summary>
        public int BoardId(string boardFile)
        {
            if (string.IsNullOrEmpty(boardFile) || Tracker == null) return -1;
            int id;
            if (boardIds_.TryGetValue(boardFile, out id)) return id;
            string path = BoardPath(boardFile);
            try
            {
                id = Tracker.LoadBoard(path);
            }
            catch (Exception e)
            {
                Debug.LogError("MarkerTrackingCamera: board '" + path + "': " + e.Message);
                id = -1;
            }
            boardIds_[boardFile] = id;
            return id;
        }

        /// <summary>Where BoardId looks for a board file.</summary>
        public static string BoardPath(string boardFile)
        {
            return System.IO.Path.IsPathRooted(boardFile)
                ? boardFile
                : System.IO.Path.Combine(Application.streamingAssetsPath, boardFile);
        }

        /// <summary>The pose of board `boardId` in this frame (positions in the board file's
        /// unit), or null when it was not found.</summary>
        public BoardPose? Board(int boardId)
        {
            DetectOnce();
            if (!detected_ || boardId < 0 || boardId >= Tracker.Boards.Count) return null;
            BoardPose? found;
            if (!boards_.TryGetValue(boardId, out found))
            {
                found = Tracker.GetBoard(boardId);
                boards_[boardId] = found;
            }
            return found;
        }

        /// <summary>The markers of pattern `patternId` found in this frame, poses in the unit of
        /// `width` (the printed black square's side: metres); empty when none.</summary>
        public MarkerPose[] Markers(int patternId, float width)
        {
            DetectOnce();
            if (!detected_ || patternId < 0 || !(width > 0f)) return new MarkerPose[0];
            long key = ((long)patternId << 32) | (uint)BitConverter.ToInt32(BitConverter.GetBytes(width), 0);
            MarkerPose[] found;
            if (!markers_.TryGetValue(key, out found))
            {
                found = Tracker.GetMarkers(patternId, width, 0.0, 16);
                markers_[key] = found;
            }
            return found;
        }

        private void Awake()
        {
            ViewCamera = GetComponent<UnityEngine.Camera>();
            try
            {
                Capture = TobrelCamera.Open();
                if (string.IsNullOrEmpty(deviceName)) Capture.Connect(0);
                else Capture.Connect(deviceName);
                if (modeIndex >= 0) Capture.SetMode(modeIndex);
                Capture.StreamEnded += c => Debug.LogWarning(string.Format(
                    "MarkerTrackingCamera: camera '{0}' ended its stream; the last picture stays", c.Connected.Name));
                Capture.StreamFailed += c => Debug.LogWarning(string.Format(
                    "MarkerTrackingCamera: camera '{0}' failed (unreadable, unplugged or in use); the picture stays frozen",
                    c.Connected.Name));
                Capture.StartStreaming(true);
            }
            catch (Exception e)
            {
                Debug.LogError("MarkerTrackingCamera: " + PluginProblems.Describe(e));
                ReleaseCamera();
                enabled = false;
            }
        }

        private void Start()
        {
            if (Capture == null) return;
            if (ViewCamera == null)
            {
                Debug.LogError("MarkerTrackingCamera: put it on a GameObject with a Camera");
                enabled = false;
                return;
            }
            if (cameraFile == null)
            {
                Debug.LogError("MarkerTrackingCamera: set its camera file (the ARToolKit parameter file, as a .bytes asset)");
                enabled = false;
                return;
            }
            try
            {
                byte[] bytes = cameraFile.bytes;
                Parameters = CameraParameters.FromBytes(bytes, "'" + cameraFile.name + "'");
                Tracker = new MarkerTracker(Capture, bytes);
                Tracker.Mode = trackingMode;
                if (smoothing) Tracker.Smoothing = new PoseSmoothing();
                foreach (TextAsset pattern in patterns ?? new TextAsset[0]) PatternId(pattern);
                Texture = Capture.NewFrameTexture();
                MakePicture();
                ApplyProjection();
            }
            catch (Exception e)
            {
                Debug.LogError("MarkerTrackingCamera: " + e.Message);
                DisposeTracker();
                enabled = false;
            }
        }

        private void Update()
        {
            if (Capture == null || Texture == null) return;
            // False until the first frame has come: the texture keeps the last one.
            Capture.FillTexture(Texture);
            // Reading the state raises StreamEnded or StreamFailed once, which log.
            State = Capture.State;
            if (ViewCamera.pixelWidth != viewWidth_ || ViewCamera.pixelHeight != viewHeight_ || fit != appliedFit_)
                ApplyProjection();
            DetectOnce();
        }

        // The Unity camera sees as the real one does: the camera file's
        // projection for the working size, scaled to keep the picture's aspect
        // in the view.
        private void ApplyProjection()
        {
            viewWidth_ = ViewCamera.pixelWidth;
            viewHeight_ = ViewCamera.pixelHeight;
            appliedFit_ = fit;
            FrameSize working = Tracker.WorkingSize;
            projection_ = Parameters.HostProjection(working, nearClip, farClip, mirrored);
            float scaleX, scaleY;
            PictureGrid.AspectScale((double)working.Width / working.Height,
                                    viewHeight_ > 0 ? (double)viewWidth_ / viewHeight_ : 0.0, fit == PictureFit.Crop,
                                    out scaleX, out scaleY);
            for (int k = 0; k < 4; ++k)
            {
                projection_[k] *= scaleX;
                projection_[4 + k] *= scaleY;
            }
            ViewCamera.nearClipPlane = nearClip;
            ViewCamera.farClipPlane = farClip;
            ViewCamera.projectionMatrix = projection_.ToMatrix4x4();
            ViewCamera.clearFlags = CameraClearFlags.SolidColor;
            ViewCamera.backgroundColor = Color.black;
        }

        // The picture: a grid in front of this camera, undistorted for the
        // refined mode, as captured for the exact one, on an unlit material.
        private void MakePicture()
        {
            float distance = Mathf.Min(pictureDistance, 0.9f * farClip);
            PictureModel model = trackingMode == TrackingMode.Refined ? PictureModel.Undistorted : PictureModel.Captured;
            PictureGrid grid = model == PictureModel.Undistorted
                ? PictureGrid.Build(Parameters, Tracker.WorkingSize, mirrored, model, distance)
                : PictureGrid.Build(Parameters, Tracker.WorkingSize, mirrored, model, distance, 1, 1);
            mesh_ = grid.ToMesh();
            mesh_.name = "Camera picture";
            Picture = new GameObject("Camera picture");
            Picture.transform.SetParent(transform, false);
            Picture.AddComponent<MeshFilter>().sharedMesh = mesh_;
            Shader shader = Shader.Find("UnityTobrel/Camera Picture");
            if (shader == null) shader = Shader.Find("Unlit/Texture");
            material_ = new Material(shader);
            material_.mainTexture = Texture;
            Picture.AddComponent<MeshRenderer>().sharedMaterial = material_;
        }

        // One detection a frame, whichever script asks first; none before an
        // anchor has loaded its pattern or board.
        private void DetectOnce()
        {
            if (Tracker == null || detectedFrame_ == Time.frameCount) return;
            if (Tracker.Patterns.Count == 0 && Tracker.Boards.Count == 0)
            {
                detected_ = false;
                return;
            }
            detectedFrame_ = Time.frameCount;
            markers_.Clear();
            boards_.Clear();
            int block = blockSize > 0 ? blockSize : AdaptiveThreshold.BlockSizeFor(Tracker.WorkingSize.Width);
            detected_ = Tracker.DetectAdaptive(new AdaptiveThreshold(block, constant));
        }

        private void OnDestroy()
        {
            DisposeTracker();
            ReleaseCamera();
            if (Texture != null) Destroy(Texture);
            if (material_ != null) Destroy(material_);
            if (mesh_ != null) Destroy(mesh_);
            Texture = null;
            material_ = null;
            mesh_ = null;
        }

        private void DisposeTracker()
        {
            if (Tracker != null && Capture != null && !Capture.IsDisposed) Tracker.Dispose();
            Tracker = null;
            patternIds_.Clear();
            boardIds_.Clear();
        }

        private void ReleaseCamera()
        {
            if (Capture != null) Capture.Dispose();
            Capture = null;
            State = StreamState.None;
        }
    }
}
