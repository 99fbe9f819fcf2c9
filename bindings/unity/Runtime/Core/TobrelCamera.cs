// The camera side of the safe layer: one object per process, because the
// library drives one capture engine held in process-wide state. Compiles
// without UnityEngine.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Diagnostics;
using System.Threading;

namespace Tobrel
{
    /// <summary>Where the stream started last stands.</summary>
    public enum StreamState
    {
        /// <summary>Not streaming.</summary>
        None = 0,
        /// <summary>Started; the first frame has not come yet.</summary>
        Waiting = 1,
        /// <summary>Frames are coming.</summary>
        Delivering = 2,
        /// <summary>The source came to its end (a clip played out); the last frame stays.</summary>
        Ended = 3,
        /// <summary>The source failed (unreadable, an error while reading, unplugged), ended
        /// before its first frame or sent none within 10 seconds of the start.</summary>
        Failed = 4,
    }

    /// <summary>
    /// Lists the cameras, connects one, applies a mode, streams frames and copies them into
    /// colour arrays. Open it, use it on the thread that opened it (the library's capture engine
    /// belongs to that thread), and Dispose it when the scene ends: Dispose stops the stream,
    /// disconnects and releases the engine, and tears down a tracker still set up on it.
    /// Colour arrays may be Unity's Color[], ColourRgba[] or float[] (four floats per colour).
    /// Colour row 0 receives the top row of the picture.
    /// </summary>
    public sealed class TobrelCamera : IDisposable
    {
        private static TobrelCamera open_;

        private readonly int ownerThread_;
        private ReadOnlyCollection<CameraDevice> devices_;
        private ReadOnlyCollection<VideoMode> modes_ = new ReadOnlyCollection<VideoMode>(new VideoMode[0]);
        private readonly int[] size_ = new int[2];
        private readonly float[] pixel_ = new float[3];
        private bool disposed_;
        private bool frameSeen_;
        private int endReportedFor_;  // the StreamNumber whose end was reported

        private TobrelCamera()
        {
            ownerThread_ = Thread.CurrentThread.ManagedThreadId;
        }

        /// <summary>Starts the library's capture engine and lists the cameras. Throws
        /// TobrelException when no camera is present (also no virtual one).</summary>
        public static TobrelCamera Open()
        {
            if (open_ != null)
                throw new InvalidOperationException(
                    "A TobrelCamera is already open; dispose it first (the library drives one camera per process)");
            // A host that ended without Dispose (an editor play session cut short)
            // can leave the library streaming with an engine: clear that first.
            UnityTobrel.stopVideoStream();
            UnityTobrel.release();
            if (!UnityTobrel.init())
                throw new TobrelException("No camera found: the library's capture engine found no video input device");
            UnityTobrel.stopVideoStream();  // clears a streaming flag that outlived its engine
            var camera = new TobrelCamera();
            try
            {
                camera.ListDevices();
            }
            catch
            {
                UnityTobrel.release();
                throw;
            }
            open_ = camera;
            return camera;
        }

        /// <summary>Forgets a camera that a host left open without Dispose, so that Open works
        /// again: Unity keeps static state from one Play to the next when "Reload Domain" is off,
        /// and a Play whose scripts never disposed their camera would otherwise block every later
        /// Open. The abandoned object (and its tracker) refuses further use; the next Open
        /// clears what the library still holds. The package's Unity part calls this at the start
        /// of every Play. Returns whether a camera was abandoned.</summary>
        public static bool ForgetAbandoned()
        {
            TobrelCamera abandoned = open_;
            open_ = null;
            if (abandoned == null) return false;
            abandoned.disposed_ = true;
            abandoned.IsStreaming = false;
            return true;
        }

        /// <summary>The cameras, as listed when the engine started.</summary>
        public IList<CameraDevice> Devices { get { CheckUsable(); return devices_; } }

        /// <summary>The connected camera, or null.</summary>
        public CameraDevice Connected { get; private set; }

        /// <summary>The modes of the connected camera (empty without one).</summary>
        public IList<VideoMode> Modes { get { CheckUsable(); return modes_; } }

        /// <summary>The mode applied last, or null.</summary>
        public VideoMode CurrentMode { get; private set; }

        /// <summary>The frame size of the mode applied last: the size of every frame read-out.</summary>
        public FrameSize FrameSize { get; private set; }

        public bool IsStreaming { get; private set; }

        /// <summary>True for a colour stream, false for a grey one.</summary>
        public bool IsColourStream { get; private set; }

        public bool IsDisposed { get { return disposed_; } }

        /// <summary>Frames the stream has delivered since StartStreaming: 0 before the first, -1
        /// while not streaming. It stays the same while no new frame comes (Unity's Update runs
        /// faster than a camera) and once the source has ended.</summary>
        public long FrameCount { get { CheckUsable(); return UnityTobrel.tobrelFrameCount(); } }

        /// <summary>Where the stream stands. A source that ends or fails leaves IsStreaming true
        /// and the last picture readable, so this is how a frozen picture is told from a slow
        /// camera. Reading it raises StreamEnded or StreamFailed, once per stream, when the
        /// stream has come to that state; the frame copies (FillColours, FillStereo,
        /// TryGetPixels, TryGetPixelsInBytes, and so FillTexture) look too.</summary>
        public StreamState State
        {
            get
            {
                CheckUsable();
                return CheckStreamEnd();
            }
        }

        /// <summary>Raised once per stream when its source has ended (see State).</summary>
        public event Action<TobrelCamera> StreamEnded;

        /// <summary>Raised once per stream when its source has failed (see State).</summary>
        public event Action<TobrelCamera> StreamFailed;

        /// <summary>The number of StartStreaming calls: with FrameCount it tells frames of
        /// different streams apart.</summary>
        public int StreamNumber { get; private set; }

        /// <summary>The tracker set up on this camera, or null.</summary>
        public MarkerTracker Tracker { get; internal set; }

        /// <summary>Connects the camera with that index and applies its mode 0.</summary>
        public void Connect(int deviceIndex)
        {
            CheckUsable();
            if (deviceIndex < 0 || deviceIndex >= devices_.Count)
                throw new ArgumentOutOfRangeException("deviceIndex", deviceIndex,
                    string.Format("there are {0} cameras", devices_.Count));
            CameraDevice device = devices_[deviceIndex];
            if (IsStreaming) StopStreaming();
            ForgetConnection();
            if (UnityTobrel.connectToDevice(deviceIndex, size_))
            {
                Connected = device;
                FrameSize = new FrameSize(size_[0], size_[1]);
                ListModes();
                CurrentMode = modes_.Count > 0 ? modes_[0] : null;
                return;
            }
            // A failed connect either leaves the camera connected without a mode
            // or tears the whole engine down; the mode count tells which.
            if (UnityTobrel.nrOfSupportedModes() >= 0)
            {
                UnityTobrel.disconnectFromDevice();
                throw new TobrelException(string.Format(
                    "Camera '{0}' connected but refused its first video mode", device.Name));
            }
            RestartEngine();
            throw new TobrelException(string.Format(
                "Could not connect to camera '{0}'; the capture engine was restarted", device.Name));
        }

        /// <summary>Connects the first camera of that name.</summary>
        public void Connect(string deviceName)
        {
            CheckUsable();
            foreach (CameraDevice device in devices_)
            {
                if (device.Name == deviceName)
                {
                    Connect(device.Index);
                    return;
                }
            }
            throw new ArgumentException(string.Format("No camera is named '{0}'", deviceName), "deviceName");
        }

        /// <summary>Applies a mode of the connected camera; FrameSize follows it. A running stream
        /// is stopped for the change and started again in the same format (the camera takes no
        /// new mode while it streams). A tracker set up before must be made anew afterwards.</summary>
        public void SetMode(int modeIndex)
        {
            CheckConnected();
            if (modeIndex < 0 || modeIndex >= modes_.Count)
                throw new ArgumentOutOfRangeException("modeIndex", modeIndex,
                    string.Format("camera '{0}' has {1} modes", Connected.Name, modes_.Count));
            bool wasStreaming = IsStreaming;
            bool colour = IsColourStream;
            if (wasStreaming) StopStreaming();
            bool applied = UnityTobrel.setMode(modeIndex, size_);
            if (applied)
            {
                FrameSize = new FrameSize(size_[0], size_[1]);
                CurrentMode = modes_[modeIndex];
            }
            if (wasStreaming) StartStreaming(colour);
            if (!applied)
                throw new TobrelException(string.Format("Camera '{0}' refused mode {1}", Connected.Name,
                                                        modes_[modeIndex].Description));
        }

        public void Disconnect()
        {
            CheckUsable();
            if (Connected == null) return;
            if (IsStreaming) StopStreaming();
            bool done = UnityTobrel.disconnectFromDevice();
            ForgetConnection();
            if (!done) throw new TobrelException("The camera could not be disconnected");
        }

        /// <summary>Starts continuous capture, in colour or in grey. Frames arrive
        /// asynchronously; the read-outs return false until the first one is there.</summary>
        public void StartStreaming(bool colour = true)
        {
            CheckConnected();
            if (!UnityTobrel.startVideoStream(colour ? 1 : 0))
                throw new TobrelException(string.Format("Camera '{0}' could not start streaming", Connected.Name));
            IsStreaming = true;
            IsColourStream = colour;
            ++StreamNumber;
            frameSeen_ = false;
        }

        public void StopStreaming()
        {
            CheckUsable();
            UnityTobrel.stopVideoStream();
            IsStreaming = false;
            frameSeen_ = false;
        }

        /// <summary>Grabs one frame without streaming (blocks up to ten seconds); TryGetPixel reads
        /// it. False when the camera delivered none.</summary>
        public bool GrabImage(bool colour = true)
        {
            CheckConnected();
            if (IsStreaming) throw new InvalidOperationException("Stop streaming before grabbing single images");
            return UnityTobrel.grabImage(colour ? 1 : 0);
        }

        /// <summary>Waits until the stream has delivered its first frame.</summary>
        public bool WaitForFrame(TimeSpan timeout)
        {
            CheckUsable();
            if (!IsStreaming) return false;
            var clock = Stopwatch.StartNew();
            Vec3 ignored;
            while (!TryGetPixel(0, 0, out ignored))
            {
                if (clock.Elapsed > timeout) return false;
                Thread.Sleep(2);
            }
            return true;
        }

        /// <summary>One pixel of the current frame (or of the last grab while not streaming), red,
        /// green and blue from 0 to 1; false when there is no picture to read.</summary>
        public bool TryGetPixel(int x, int y, out Vec3 rgb)
        {
            CheckUsable();
            CheckRegion(x, y, 1, 1);
            rgb = new Vec3();
            using (var pin = new ColourArrays.Pin(pixel_))
            {
                int before = ColourArrays.MarkUnwritten(pin.Address);
                UnityTobrel.getPixel(x, y, pixel_);
                if (!ColourArrays.WasWritten(pin.Address, before)) return false;
            }
            if (IsStreaming) frameSeen_ = true;
            rgb = new Vec3(pixel_[0], pixel_[1], pixel_[2]);
            return true;
        }

        /// <summary>A rectangle of the current colour frame as float triples (red, green, blue),
        /// top row first; false without a colour frame.</summary>
        public bool TryGetPixels(int x, int y, int width, int height, float[] output)
        {
            CheckUsable();
            CheckRegion(x, y, width, height);
            CheckLength(output, 3L * width * height, "output");
            bool readable = HasColourFrame();
            CheckStreamEnd();
            if (!readable) return false;
            UnityTobrel.getPixels(x, y, width, height, output);
            return true;
        }

        /// <summary>A rectangle of the current colour frame as byte triples; false without a
        /// colour frame.</summary>
        public bool TryGetPixelsInBytes(int x, int y, int width, int height, byte[] output)
        {
            CheckUsable();
            CheckRegion(x, y, width, height);
            CheckLength(output, 3L * width * height, "output");
            bool readable = HasColourFrame();
            CheckStreamEnd();
            if (!readable) return false;
            UnityTobrel.getPixelsInBytes(x, y, width, height, output);
            return true;
        }

        /// <summary>Copies the current colour frame into `colours`, rowLength colours per row
        /// (0: the frame width), top row of the picture first; alpha is left as it was. False,
        /// with the array untouched, while there is no colour frame (not streaming, a grey
        /// stream, or no frame yet).</summary>
        public bool FillColours<T>(T[] colours, int rowLength = 0) where T : struct
        {
            CheckUsable();
            int count = ColourArrays.ColourCount(colours, "colours");
            if (rowLength == 0) rowLength = FrameSize.Width;
            if (rowLength < FrameSize.Width)
                throw new ArgumentOutOfRangeException("rowLength", rowLength,
                    string.Format("a row holds the whole frame width, {0}", FrameSize.Width));
            long needed = (long)(FrameSize.Height - 1) * rowLength + FrameSize.Width;
            CheckColourCount(count, needed, "colours");
            if (!IsStreaming || !IsColourStream || FrameSize.IsEmpty) return false;
            using (var pin = new ColourArrays.Pin(colours))
            {
                int before = ColourArrays.MarkUnwritten(pin.Address);
                UnityTobrel.updateVideoImageColors(rowLength, pin.Address);
                bool written = NoteFrame(ColourArrays.WasWritten(pin.Address, before));
                CheckStreamEnd();
                return written;
            }
        }

        /// <summary>Copies the left and right halves of the current colour frame (a side-by-side
        /// stereo camera) into two arrays of FrameSize.Height rows of StereoHalfWidth colours.
        /// False, with both untouched, while there is no colour frame.</summary>
        public bool FillStereo<T>(T[] left, T[] right) where T : struct
        {
            CheckUsable();
            long needed = (long)FrameSize.Height * StereoHalfWidth;
            CheckColourCount(ColourArrays.ColourCount(left, "left"), needed, "left");
            CheckColourCount(ColourArrays.ColourCount(right, "right"), needed, "right");
            if (!IsStreaming || !IsColourStream || needed == 0) return false;
            using (var leftPin = new ColourArrays.Pin(left))
            using (var rightPin = new ColourArrays.Pin(right))
            {
                int before = ColourArrays.MarkUnwritten(leftPin.Address);
                UnityTobrel.updateVideoImageColors2(leftPin.Address, rightPin.Address);
                bool written = NoteFrame(ColourArrays.WasWritten(leftPin.Address, before));
                CheckStreamEnd();
                return written;
            }
        }

        /// <summary>Width of each stereo half: half the frame width (an odd last column goes to
        /// neither).</summary>
        public int StereoHalfWidth { get { return FrameSize.Width / 2; } }

        /// <summary>A ColourRgba array of the frame size, opaque.</summary>
        public ColourRgba[] NewColourArray()
        {
            var colours = new ColourRgba[Math.Max(0, FrameSize.PixelCount)];
            SetOpaque(colours);
            return colours;
        }

        /// <summary>Sets every alpha to 1: the library never writes alpha, and a new Color[] is
        /// transparent.</summary>
        public static void SetOpaque<T>(T[] colours) where T : struct
        {
            ColourArrays.SetAlpha(colours, 1f);
        }

        /// <summary>Stops streaming, disconnects and releases the capture engine; tears down a
        /// tracker still set up. Safe to call twice.</summary>
        public void Dispose()
        {
            if (disposed_) return;
            CheckThread();
            if (Tracker != null) Tracker.Dispose();
            UnityTobrel.stopVideoStream();
            if (Connected != null) UnityTobrel.disconnectFromDevice();
            UnityTobrel.release();
            ForgetConnection();
            IsStreaming = false;
            disposed_ = true;
            if (open_ == this) open_ = null;
        }

        // ---- internals ----

        internal void CheckUsable()
        {
            if (disposed_) throw new ObjectDisposedException("TobrelCamera");
            CheckThread();
        }

        private void CheckThread()
        {
            if (Thread.CurrentThread.ManagedThreadId != ownerThread_)
                throw new InvalidOperationException(
                    "TobrelCamera is used on another thread than the one that opened it");
        }

        private void CheckConnected()
        {
            CheckUsable();
            if (Connected == null) throw new InvalidOperationException("Connect a camera first");
        }

        private void CheckRegion(int x, int y, int width, int height)
        {
            FrameSize frame = FrameSize;
            if (width < 1 || height < 1 || x < 0 || y < 0 || (long)x + width > frame.Width ||
                (long)y + height > frame.Height)
                throw new ArgumentOutOfRangeException("x", string.Format(
                    "the region {0}, {1}, {2} x {3} is not inside the {4} frame", x, y, width, height, frame));
        }

        private static void CheckLength(Array array, long needed, string name)
        {
            if (array == null) throw new ArgumentNullException(name);
            if (array.LongLength < needed)
                throw new ArgumentException(string.Format("{0} holds {1} elements; {2} are needed", name,
                                                          array.LongLength, needed), name);
        }

        internal static void CheckColourCount(int count, long needed, string name)
        {
            if (count < needed)
                throw new ArgumentException(string.Format("{0} holds {1} colours; {2} are needed", name,
                                                          count, needed), name);
        }

        // The rectangle read-outs report nothing; a colour stream that has
        // shown one frame keeps one until it stops.
        private bool HasColourFrame()
        {
            if (!IsStreaming || !IsColourStream) return false;
            if (frameSeen_) return true;
            Vec3 ignored;
            return TryGetPixel(0, 0, out ignored);
        }

        // The library's state of the stream; the stream's end is reported once.
        private StreamState CheckStreamEnd()
        {
            var state = (StreamState)UnityTobrel.tobrelStreamState();
            if (!IsStreaming || endReportedFor_ == StreamNumber) return state;
            Action<TobrelCamera> handler = null;
            if (state == StreamState.Ended) handler = StreamEnded;
            else if (state == StreamState.Failed) handler = StreamFailed;
            else return state;
            endReportedFor_ = StreamNumber;
            if (handler != null) handler(this);
            return state;
        }

        private bool NoteFrame(bool written)
        {
            if (written) frameSeen_ = true;
            return written;
        }

        private void ListDevices()
        {
            int count = UnityTobrel.nrOfDevices();
            if (count < 0)
                throw new TobrelException("The capture engine could not count the cameras");
            var devices = new List<CameraDevice>(count);
            byte[] text = UnityTobrel.NewTextBuffer();
            for (int i = 0; i < count; ++i)
            {
                Array.Clear(text, 0, text.Length);
                string name = UnityTobrel.getDeviceInfo(i, text) ? UnityTobrel.DecodeText(text) : "";
                devices.Add(new CameraDevice(i, name));
            }
            devices_ = devices.AsReadOnly();
        }

        private void ListModes()
        {
            int count = UnityTobrel.nrOfSupportedModes();
            if (count < 0)
            {
                // The failed query took the engine down with the connection.
                ForgetConnection();
                RestartEngine();
                throw new TobrelException("The capture engine could not count the camera's modes and was restarted");
            }
            var modes = new List<VideoMode>(count);
            byte[] text = UnityTobrel.NewTextBuffer();
            var data = new int[3];
            for (int i = 0; i < count; ++i)
            {
                Array.Clear(text, 0, text.Length);
                string description = UnityTobrel.getModeInfo(i, text) ? UnityTobrel.DecodeText(text) : "";
                if (!UnityTobrel.getModeData(i, data)) Array.Clear(data, 0, data.Length);
                modes.Add(new VideoMode(i, data[0], data[1], data[2], description));
            }
            modes_ = modes.AsReadOnly();
        }

        private void ForgetConnection()
        {
            Connected = null;
            CurrentMode = null;
            modes_ = new ReadOnlyCollection<VideoMode>(new VideoMode[0]);
            frameSeen_ = false;
        }

        // After the library tore its engine down, a fresh one keeps this object
        // usable; when none can start, the camera is closed.
        private void RestartEngine()
        {
            IsStreaming = false;
            UnityTobrel.stopVideoStream();
            if (UnityTobrel.init())
            {
                UnityTobrel.stopVideoStream();
                ListDevices();
                return;
            }
            if (Tracker != null) Tracker.Dispose();
            UnityTobrel.release();
            disposed_ = true;
            if (open_ == this) open_ = null;
        }
    }
}
