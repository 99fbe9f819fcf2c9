// The tracking side of the safe layer: set-up, patterns, both detection
// paths, per-pattern results and the threshold view. Compiles without
// UnityEngine.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Diagnostics;
using System.IO;

namespace Tobrel
{
    /// <summary>How the library places the markers it identifies.</summary>
    public enum TrackingMode
    {
        /// <summary>ARToolKit's corners and poses, to the last bit (the default).</summary>
        Exact = 0,
        /// <summary>The same markers, ids and confidences; corners refined to sub-pixel precision
        /// and a pose solved without the lens distortion, several times more accurate and kept
        /// from flipping between frames.</summary>
        Refined = 1,
    }

    /// <summary>
    /// Square-marker tracking on the frames of a streaming TobrelCamera. One tracker per
    /// camera: the library keeps its tracker in process-wide state. Make it while the camera
    /// streams, load the patterns, then on every frame detect and read the markers of each
    /// pattern. Dispose releases the tracker's images and patterns; disposing the camera does
    /// it too.
    /// </summary>
    public sealed class MarkerTracker : IDisposable
    {
        /// <summary>The largest working size the library sets up: width times height, and each side.</summary>
        public const int MaxWorkingPixels = 4096 * 4096;
        public const int MaxWorkingSide = 16384;
        /// <summary>The library's pattern table.</summary>
        public const int MaxPatterns = 50;
        /// <summary>The id the library gives squares that matched no pattern well enough.</summary>
        public const int UnmatchedId = -1;

        private readonly TobrelCamera camera_;
        private readonly FrameSize setUpFrameSize_;
        private readonly List<LoadedPattern> patterns_ = new List<LoadedPattern>();
        private readonly Dictionary<int, LoadedPattern> patternsById_ = new Dictionary<int, LoadedPattern>();
        private readonly List<LoadedBoard> boards_ = new List<LoadedBoard>();
        // Room for the markers of any board a board file can hold in practice.
        private const int MaxBoardEntries = 1024;
        private readonly int[] boardEntries_ = new int[MaxBoardEntries];
        private readonly float[] boardPosition_ = new float[3];
        private readonly float[] boardRotation_ = new float[4];
        private double[] confidences_ = new double[0];
        private float[] positions_ = new float[0];
        private float[] rotations_ = new float[0];
        private float[] centres_ = new float[0];
        private float[] corners_ = new float[0];
        private double detectionTime_;
        private bool disposed_;

        /// <summary>Sets the tracker up for `workingSize` (0 x 0: the camera's frame size) with an
        /// ARToolKit camera parameter file.</summary>
        public MarkerTracker(TobrelCamera camera, string cameraParamFile, FrameSize workingSize = new FrameSize())
            : this(camera, workingSize, cameraParamFile, null)
        {
        }

        /// <summary>Sets the tracker up with the contents of an ARToolKit camera parameter file (a
        /// TextAsset's bytes, say), checked as the file would be.</summary>
        public MarkerTracker(TobrelCamera camera, byte[] cameraParamBytes, FrameSize workingSize = new FrameSize())
            : this(camera, workingSize, null, NotNull(cameraParamBytes, "cameraParamBytes"))
        {
        }

        private static T NotNull<T>(T value, string name) where T : class
        {
            if (value == null) throw new ArgumentNullException(name);
            return value;
        }

        private MarkerTracker(TobrelCamera camera, FrameSize workingSize, string cameraParamFile, byte[] cameraParamBytes)
        {
            if (camera == null) throw new ArgumentNullException("camera");
            camera.CheckUsable();
            if (!camera.IsStreaming)
                throw new InvalidOperationException("Start streaming before setting up the tracker");
            if (camera.Tracker != null)
                throw new InvalidOperationException("This camera already has a tracker; dispose it first");
            if (workingSize.Width == 0 && workingSize.Height == 0) workingSize = camera.FrameSize;
            CheckWorkingSize(workingSize);
            if (cameraParamBytes == null) CheckFile(cameraParamFile, "cameraParamFile", "Camera parameter file");
            // Only one tracker exists at a time, so a set-up still held by the
            // library was left by a host that ended without Dispose.
            UnityTobrel.cleanupARToolkit();
            bool ready = cameraParamBytes != null
                ? UnityTobrel.tobrelInitARToolkitFromMemory(cameraParamBytes, cameraParamBytes.Length,
                                                            workingSize.Width, workingSize.Height)
                : UnityTobrel.initARToolkit(UnityTobrel.Utf8Text(cameraParamFile), workingSize.Width,
                                            workingSize.Height);
            if (!ready)
                throw new TobrelException(string.Format(
                    "The tracker could not read the camera parameter {0} (136-byte big-endian records expected)",
                    cameraParamBytes != null ? string.Format("contents ({0} bytes)", cameraParamBytes.Length)
                                             : "file '" + cameraParamFile + "'"));
            // Exact until the script asks otherwise, whatever an earlier
            // tracker left in the library.
            if (!UnityTobrel.tobrelSetTrackingMode((int)TrackingMode.Exact))
                throw new TobrelException("The library refused its exact tracking mode");
            camera_ = camera;
            setUpFrameSize_ = camera.FrameSize;
            WorkingSize = workingSize;
            Clock = StopwatchSeconds;
            camera.Tracker = this;
        }

        public TobrelCamera Camera { get { return camera_; } }

        /// <summary>The size of the images the detector works on; centres and corners are in its
        /// pixels.</summary>
        public FrameSize WorkingSize { get; private set; }

        /// <summary>The patterns loaded, in the order of loading. Their ids follow that order
        /// (0, 1, ...) while no board is loaded; a pattern that a board uses gets the board's
        /// id.</summary>
        public IList<LoadedPattern> Patterns { get { return patterns_.AsReadOnly(); } }

        /// <summary>The boards loaded, by id.</summary>
        public IList<LoadedBoard> Boards { get { return boards_.AsReadOnly(); } }

        /// <summary>Markers in the list of the last detection (current and remembered ones), or
        /// -1 after a detection that failed.</summary>
        public int MarkerCount { get; private set; }

        /// <summary>Exact (the default) or Refined; takes effect from the next detection, results
        /// already detected keep their poses.</summary>
        public TrackingMode Mode
        {
            get
            {
                CheckUsable();
                return (TrackingMode)UnityTobrel.tobrelTrackingMode();
            }
            set
            {
                CheckUsable();
                if (!UnityTobrel.tobrelSetTrackingMode((int)value))
                    throw new ArgumentOutOfRangeException("value", value, "a tracking mode is Exact or Refined");
            }
        }

        /// <summary>Pose smoothing, or null (the default) for the library's results unchanged.</summary>
        public PoseSmoothing Smoothing { get; set; }

        /// <summary>Seconds, for smoothing; a Stopwatch by default. Read once per detection: every
        /// GetMarkers call after one detection smooths that detection's sample at its time.</summary>
        public Func<double> Clock { get; set; }

        public bool IsDisposed { get { return disposed_; } }

        /// <summary>Loads a pattern file; returns its id. `patternWidth` is the side of the printed
        /// black square, in the unit the positions are wanted in: metres for Unity. A pattern
        /// of a loaded board gets the board's id, so that one marker of a board can be read
        /// alone too.</summary>
        public int LoadPattern(string patternFile, float patternWidth)
        {
            CheckUsable();
            CheckFile(patternFile, "patternFile", "Pattern file");
            CheckPatternRoom(patternWidth);
            int id = UnityTobrel.tobrelLoadPatternId(UnityTobrel.Utf8Text(patternFile));
            if (id < 0)
                throw new TobrelException(string.Format("Could not load the pattern file '{0}': {1}", patternFile,
                                                        RefusedPatternReason));
            return AddPattern(id, patternFile, patternWidth);
        }

        /// <summary>Loads a pattern file's contents (a TextAsset's bytes, say), checked as the file
        /// would be; returns its id. `name` names it in Patterns and in messages.</summary>
        public int LoadPattern(byte[] patternBytes, float patternWidth, string name)
        {
            CheckUsable();
            if (patternBytes == null) throw new ArgumentNullException("patternBytes");
            CheckPatternRoom(patternWidth);
            int id = UnityTobrel.tobrelLoadPatternIdFromMemory(patternBytes, patternBytes.Length);
            if (id < 0)
                throw new TobrelException(string.Format("Could not load the pattern '{0}' ({1} bytes): {2}", name,
                                                        patternBytes.Length, RefusedPatternReason));
            return AddPattern(id, name, patternWidth);
        }

        private const string RefusedPatternReason =
            "not an ARToolKit pattern file, or the library's pattern slots are full (boards' patterns take slots too)";

        private void CheckPatternRoom(float patternWidth)
        {
            if (!(patternWidth > 0f) || float.IsInfinity(patternWidth))
                throw new ArgumentOutOfRangeException("patternWidth", patternWidth, "a pattern width is positive");
            if (patterns_.Count >= MaxPatterns)
                throw new InvalidOperationException(string.Format("The tracker holds at most {0} patterns", MaxPatterns));
        }

        private int AddPattern(int id, string name, float patternWidth)
        {
            var pattern = new LoadedPattern(id, name, patternWidth);
            patterns_.Add(pattern);
            patternsById_[id] = pattern;
            return id;
        }

        /// <summary>Loads a board file (its marker count, then per marker its pattern file, width,
        /// centre and three transform rows); pattern paths are looked for beside the board file
        /// first. Returns the board's id. Every later detection computes every board's pose; the
        /// positions are in the board file's unit. A pattern file a loaded pattern or board uses
        /// is shared, not loaded again.</summary>
        public int LoadBoard(string boardFile)
        {
            CheckUsable();
            CheckFile(boardFile, "boardFile", "Board file");
            int id = UnityTobrel.tobrelLoadBoard(UnityTobrel.Utf8Text(boardFile));
            if (id < 0)
                throw new TobrelException(string.Format(
                    "Could not load the board file '{0}' (GST_DEBUG=tobrel-tracking:4 tells why)", boardFile));
            boards_.Add(new LoadedBoard(id, boardFile));
            return id;
        }

        /// <summary>The board's pose from the last detection, or null when it was not found.</summary>
        public BoardPose? GetBoard(int boardId)
        {
            CheckUsable();
            if (boardId < 0 || boardId >= boards_.Count)
                throw new ArgumentOutOfRangeException("boardId", boardId,
                    string.Format("{0} boards are loaded", boards_.Count));
            for (int i = 0; i < MaxBoardEntries; ++i) boardEntries_[i] = -1;
            double error;
            int used = UnityTobrel.tobrelGetBoardResult(boardId, out error, boardPosition_, boardRotation_,
                                                        boardEntries_, MaxBoardEntries);
            if (used <= 0) return null;
            int entries = 0;
            while (entries < MaxBoardEntries && boardEntries_[entries] >= 0) ++entries;
            var entriesUsed = new bool[entries];
            for (int i = 0; i < entries; ++i) entriesUsed[i] = boardEntries_[i] == 1;
            return new BoardPose(boardId, error, new Vec3(boardPosition_[0], boardPosition_[1], boardPosition_[2]),
                                 new Quat(boardRotation_[0], boardRotation_[1], boardRotation_[2], boardRotation_[3]),
                                 entriesUsed);
        }

        /// <summary>Detects markers with a fixed threshold (0 to 255) in a grey stream whose frame
        /// size is the working size. False when no detection ran (no frame yet, streaming
        /// stopped) or it failed.</summary>
        public bool Detect(int threshold)
        {
            CheckReadyToDetect();
            if (threshold < 0 || threshold > 255)
                throw new ArgumentOutOfRangeException("threshold", threshold, "a threshold is 0 to 255");
            if (camera_.IsStreaming && (camera_.IsColourStream || camera_.FrameSize != WorkingSize))
                throw new InvalidOperationException(
                    "The fixed-threshold path reads the frame as grey bytes: stream in grey at the working size, " +
                    "or use DetectAdaptive");
            return Finish(UnityTobrel.detectPatterns(threshold));
        }

        /// <summary>Detects markers after an adaptive threshold of the colour frame scaled to the
        /// working size; FillThresholdView shows that threshold image. False when no detection
        /// ran (no frame yet, streaming stopped) or it failed.</summary>
        public bool DetectAdaptive(AdaptiveThreshold settings)
        {
            CheckReadyToDetect();
            if (settings.BlockSize < 3 || settings.BlockSize % 2 == 0)
                throw new ArgumentOutOfRangeException("settings", settings.BlockSize,
                                                      "the block size is odd and at least 3");
            if (float.IsNaN(settings.Constant) || float.IsInfinity(settings.Constant))
                throw new ArgumentOutOfRangeException("settings", settings.Constant, "the constant is finite");
            if (camera_.IsStreaming && !camera_.IsColourStream)
                throw new InvalidOperationException("The adaptive path reads colour frames: stream in colour");
            return Finish(UnityTobrel.detectPatternsUsingAdaptiveThreshold(
                settings.BlockSize, settings.Constant, settings.Gaussian ? 1 : 0, settings.Inverted));
        }

        /// <summary>DetectAdaptive with the library's defaults for the working width.</summary>
        public bool DetectAdaptive()
        {
            return DetectAdaptive(AdaptiveThreshold.ForWidth(WorkingSize.Width));
        }

        /// <summary>The markers of one loaded pattern from the last detection, in the detector's
        /// order, with confidence above `minConfidence`: at most `maxResults`.</summary>
        public MarkerPose[] GetMarkers(int patternId, double minConfidence = 0.0, int maxResults = 16)
        {
            CheckUsable();
            LoadedPattern pattern;
            if (!patternsById_.TryGetValue(patternId, out pattern))
                throw new ArgumentOutOfRangeException("patternId", patternId, "no pattern of that id is loaded");
            return GetMarkers(patternId, pattern.Width, minConfidence, maxResults);
        }

        /// <summary>As above for any id, UnmatchedId included, with the width given here.</summary>
        public MarkerPose[] GetMarkers(int patternId, float patternWidth, double minConfidence, int maxResults)
        {
            CheckUsable();
            if (maxResults < 1 || maxResults > 1000)
                throw new ArgumentOutOfRangeException("maxResults", maxResults, "ask for 1 to 1000 results");
            if (!(patternWidth > 0f) || float.IsInfinity(patternWidth))
                throw new ArgumentOutOfRangeException("patternWidth", patternWidth, "a pattern width is positive");
            EnsureResultRoom(maxResults);
            int count = UnityTobrel.getDetectionResultsByID(patternId, minConfidence, maxResults, patternWidth, 0,
                                                            confidences_, positions_, rotations_, centres_,
                                                            corners_);
            count = Math.Max(0, Math.Min(count, maxResults));
            var results = new MarkerPose[count];
            for (int k = 0; k < count; ++k) results[k] = ResultAt(patternId, k);
            if (Smoothing != null) Smoothing.Apply(patternId, results, detectionTime_, patternWidth);
            return results;
        }

        /// <summary>Copies the threshold image of the last adaptive detection into `colours` (one
        /// colour per working-size pixel, the image turned half a turn); alpha is left as it was.
        /// False, with the array untouched, when the library has no view to show (no colour
        /// stream or frame).</summary>
        public bool FillThresholdView<T>(T[] colours) where T : struct
        {
            CheckUsable();
            int count = ColourArrays.ColourCount(colours, "colours");
            TobrelCamera.CheckColourCount(count, WorkingSize.PixelCount, "colours");
            using (var pin = new ColourArrays.Pin(colours))
                return UnityTobrel.drawAdaptiveThresholdImage(pin.Address) == 1;
        }

        /// <summary>Releases the tracker's images and patterns. Safe to call twice.</summary>
        public void Dispose()
        {
            if (disposed_) return;
            // A camera disposed or abandoned first has already let the library go.
            if (!camera_.IsDisposed)
            {
                camera_.CheckUsable();
                UnityTobrel.cleanupARToolkit();
            }
            patterns_.Clear();
            patternsById_.Clear();
            boards_.Clear();
            if (Smoothing != null) Smoothing.Reset();
            disposed_ = true;
            if (camera_.Tracker == this) camera_.Tracker = null;
        }

        // ---- internals ----

        private static readonly Stopwatch clock_ = Stopwatch.StartNew();

        private static double StopwatchSeconds()
        {
            return clock_.Elapsed.TotalSeconds;
        }

        private void CheckUsable()
        {
            if (disposed_) throw new ObjectDisposedException("MarkerTracker");
            camera_.CheckUsable();
        }

        private void CheckReadyToDetect()
        {
            CheckUsable();
            if (patterns_.Count == 0 && boards_.Count == 0)
                throw new InvalidOperationException("Load a pattern or a board before detecting");
            if (camera_.FrameSize != setUpFrameSize_)
                throw new InvalidOperationException(
                    "The camera's mode changed after the tracker was set up: dispose the tracker and make a new one");
        }

        private bool Finish(int markerCount)
        {
            MarkerCount = markerCount;
            detectionTime_ = Clock();
            return markerCount >= 0;
        }

        private static void CheckWorkingSize(FrameSize size)
        {
            if (size.Width < 1 || size.Height < 1 || size.Width > MaxWorkingSide || size.Height > MaxWorkingSide)
                throw new ArgumentOutOfRangeException("workingSize", size.ToString(),
                    string.Format("the working width and height are 1 to {0}", MaxWorkingSide));
            if ((long)size.Width * size.Height > MaxWorkingPixels)
                throw new ArgumentOutOfRangeException("workingSize", size.ToString(),
                    string.Format("the detector takes at most {0} pixels", MaxWorkingPixels));
        }

        private static void CheckFile(string path, string argument, string what)
        {
            if (string.IsNullOrEmpty(path)) throw new ArgumentException(what + " path is empty", argument);
            if (!File.Exists(path)) throw new FileNotFoundException(what + " not found: " + path, path);
        }

        private void EnsureResultRoom(int maxResults)
        {
            if (confidences_.Length >= maxResults) return;
            confidences_ = new double[maxResults];
            positions_ = new float[3 * maxResults];
            rotations_ = new float[4 * maxResults];
            centres_ = new float[2 * maxResults];
            corners_ = new float[8 * maxResults];
        }

        private MarkerPose ResultAt(int patternId, int k)
        {
            return new MarkerPose(
                patternId, confidences_[k],
                new Vec3(positions_[3 * k], positions_[3 * k + 1], positions_[3 * k + 2]),
                new Quat(rotations_[4 * k], rotations_[4 * k + 1], rotations_[4 * k + 2], rotations_[4 * k + 3]),
                new Vec2(centres_[2 * k], centres_[2 * k + 1]),
                new MarkerCorners(CornerAt(k, 0), CornerAt(k, 1), CornerAt(k, 2), CornerAt(k, 3)));
        }

        private Vec2 CornerAt(int k, int corner)
        {
            return new Vec2(corners_[8 * k + 2 * corner], corners_[8 * k + 2 * corner + 1]);
        }
    }
}
