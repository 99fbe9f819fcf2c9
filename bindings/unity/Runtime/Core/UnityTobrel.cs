// Platform-invoke declarations of the exports of the UnityTobrel native
// library and of its extensions, one for one with plugin/UnityTobrel.h. Scripts normally use the
// safe layer (TobrelCamera, MarkerTracker); these stay public for hosts that
// want the bare calls.
//
// Marshalling rules that matter here:
// - Every export uses the C calling convention.
// - The library's bool is one byte. C#'s default bool marshalling is four
//   bytes, so each bool result, and the `inverted` argument, says
//   UnmanagedType.I1.
// - Every string the library takes or gives is UTF-8, on every platform.
//   Text comes back in a caller-owned buffer of TextBufferSize bytes; decode
//   it with DecodeText. Paths go in as NUL-terminated UTF-8 bytes (Utf8Text):
//   a string marshalled as LPStr is UTF-8 on Linux and macOS but in the ANSI
//   code page on Windows, which garbles every letter outside it. The LPStr
//   forms stay for hosts that call them with ASCII paths.
// - Colour arrays hold four floats per colour (red, green, blue, alpha). A
//   float[] of 4 x N elements, a pinned IntPtr, or the first element of a
//   ColourRgba[] or of Unity's own Color[] (declared in the Unity part of
//   this class) passed by ref: UnityTobrel.updateVideoImageColors(width,
//   ref colours[0]). The library writes red, green and blue, never alpha.
// - Large arrays are declared without [In, Out]: arrays of primitive types
//   are then pinned and written in place, while Mono copies arrays marked
//   [Out] and every array of structs (Color[] included) in and out on each
//   call, which costs some 12 ms per 640 x 480 frame. The ref-to-first-
//   element form passes a Color[] without that copy.
//
// This file must compile without UnityEngine.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Tobrel
{
    public static partial class UnityTobrel
    {
        // "UnityTobrel" resolves to libUnityTobrel.so on Linux,
        // UnityTobrel.dll on Windows and UnityTobrel.bundle or
        // libUnityTobrel.dylib on macOS.
        public const string Library = "UnityTobrel";

        /// <summary>Size in bytes of every text buffer the library writes.</summary>
        public const int TextBufferSize = 256;

        // ---- Capture control: lifecycle ----

        /// <summary>Makes and starts the capture engine; false when no camera is present.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool init();

        /// <summary>Stops streaming, disconnects and destroys the engine, frees the frame.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void release();

        // ---- Capture control: devices and modes ----

        /// <summary>Number of cameras, or -1 (the engine is then gone: call init again).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int nrOfDevices();

        /// <param name="name">TextBufferSize bytes.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool getDeviceInfo(int device, [Out] byte[] name);

        /// <param name="size">Two ints: width and height of mode 0.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool connectToDevice(int device, [Out] int[] size);

        /// <summary>Modes of the connected device (0 without one), or -1 (engine gone).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int nrOfSupportedModes();

        /// <param name="text">TextBufferSize bytes; receives "W x H, R Hz".</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool getModeInfo(int mode, [Out] byte[] text);

        /// <param name="data">Three ints: width, height, frames per second.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool getModeData(int mode, [Out] int[] data);

        /// <param name="size">Two ints: width and height.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool setMode(int mode, [Out] int[] size);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool disconnectFromDevice();

        // ---- Capture control: frames ----

        /// <param name="colour">Non-zero for colour, 0 for grey.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool grabImage(int colour);

        /// <param name="colour">Non-zero for colour, 0 for grey.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool startVideoStream(int colour);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void stopVideoStream();

        // ---- Frame read-out ----
        // The library does not check coordinates or array lengths: the caller
        // keeps them inside the frame and sizes the arrays.

        /// <param name="rgb">Three floats from 0 to 1.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void getPixel(int x, int y, float[] rgb);

        /// <param name="output">3 x width x height floats.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void getPixels(int x, int y, int width, int height, float[] output);

        /// <param name="output">3 x width x height bytes.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void getPixelsInBytes(int x, int y, int width, int height, byte[] output);

        /// <param name="colours">4 floats per colour, destWidth colours per row, frameHeight rows.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors(int destWidth, float[] colours);

        /// <param name="firstColour">The first element of the colour array, by ref.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors(int destWidth, ref ColourRgba firstColour);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors(int destWidth, IntPtr colours);

        /// <param name="leftColours">4 x frameHeight x (frameWidth / 2) floats; so is rightColours.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors2(float[] leftColours, float[] rightColours);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors2(ref ColourRgba firstLeftColour,
                                                          ref ColourRgba firstRightColour);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void updateVideoImageColors2(IntPtr leftColours, IntPtr rightColours);

        // ---- Marker tracking ----

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool initARToolkit([MarshalAs(UnmanagedType.LPStr)] string paramFile,
                                                int width, int height);

        /// <param name="paramFileUtf8">The path as Utf8Text gives it.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool initARToolkit(byte[] paramFileUtf8, int width, int height);

        /// <summary>True when loaded; the pattern's id is the number of patterns loaded before it
        /// since the last cleanupARToolkit.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool loadPattern([MarshalAs(UnmanagedType.LPStr)] string patternFile);

        /// <param name="patternFileUtf8">The path as Utf8Text gives it.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool loadPattern(byte[] patternFileUtf8);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void cleanupARToolkit();

        /// <summary>Marker count, or -1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int detectPatterns(int threshold);

        /// <summary>Marker count, or -1.</summary>
        /// <param name="method">0 mean of the neighbourhood, 1 Gaussian-weighted mean.</param>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int detectPatternsUsingAdaptiveThreshold(int blockSize, float constant, int method,
                                                                      [MarshalAs(UnmanagedType.I1)] bool inverted);

        /// <summary>Writes up to maxResults markers of patternId: confidences (1 double each),
        /// positions (3 floats), rotations (4 floats, x, y, z, w), centres (2 floats), corners
        /// (8 floats). Returns the number written. `ignored` is not read.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int getDetectionResultsByID(int patternId, double minConfidence, int maxResults,
                                                         float patternWidth, int ignored,
                                                         double[] confidences, float[] positions,
                                                         float[] rotations, float[] centres, float[] corners);

        /// <summary>1 when written, 0 when refused. 4 floats per working-size pixel; the view is
        /// turned half a turn.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int drawAdaptiveThresholdImage(float[] colours);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int drawAdaptiveThresholdImage(ref ColourRgba firstColour);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int drawAdaptiveThresholdImage(IntPtr colours);

        // ---- Extensions ----

        /// <summary>Caps the adaptive detection's worker threads (OpenCV's pool) at count; 1
        /// keeps it on the calling thread, 0 restores one per core, a count above the cores
        /// gives one per core. Results are the same for any count. The threads in use after
        /// the call, or -1 for a count outside 0..1024.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tobrelSetWorkerThreads(int count);

        /// <summary>Tracking mode of the next detections: 0 exact (ARToolKit's results; the mode
        /// at load and after release), 1 refined. False for another value, which changes
        /// nothing.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool tobrelSetTrackingMode(int mode);

        /// <summary>The current tracking mode, 0 or 1.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tobrelTrackingMode();

        /// <summary>Loads a board file (several markers at known places on one sheet, one pose);
        /// pattern paths beside the board file first. The board's id (0, 1, ... in load order) or
        /// -1. Every later detection computes every board's pose; cleanupARToolkit and release free
        /// the boards.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tobrelLoadBoard(byte[] configPathUtf8);

        /// <summary>A board's result of the last detection: the number of its markers fitted (1 or
        /// more) when found, 0 when not (outputs untouched), -1 for an unknown board. position (3
        /// floats) and rotation (4) as getDetectionResultsByID gives a marker's, in the board
        /// file's unit; entriesUsed[i] 1 for each of the file's markers i below maxEntries that
        /// was used, else 0.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tobrelGetBoardResult(int board, out double error, float[] position, float[] rotation,
                                                      int[] entriesUsed, int maxEntries);

        /// <summary>Frames written into the frame buffer since the last startVideoStream: 0 before
        /// the first, -1 while no stream is started. It stays the same until a new frame comes, and
        /// for good once the source has ended.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern long tobrelFrameCount();

        /// <summary>The state of the stream started last: one of the StreamState values (the
        /// header's TOBREL_STREAM_ constants).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tobrelStreamState();

        /// <summary>initARToolkit for a camera parameter file's contents held in memory (the first
        /// byteCount bytes of paramBytes): the same checks and results as for the file.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool tobrelInitARToolkitFromMemory(byte[] paramBytes, int byteCount, int width,
                                                                int height);

        /// <summary>loadPattern for a pattern file's contents held in memory.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.I1)]
        public static extern bool tobrelLoadPatternFromMemory(byte[] patternBytes, int byteCount);

        /// <summary>loadPattern that says which id the pattern got (0 to 49), or -1: a pattern
        /// that only boards use so far gets the boards' slot.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tobrelLoadPatternId(byte[] patternFileUtf8);

        /// <summary>tobrelLoadPatternId for a pattern file's contents held in memory.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int tobrelLoadPatternIdFromMemory(byte[] patternBytes, int byteCount);

        // ---- Text ----

        /// <summary>A buffer for getDeviceInfo and getModeInfo.</summary>
        public static byte[] NewTextBuffer()
        {
            return new byte[TextBufferSize];
        }

        /// <summary>The text up to the first NUL (or the whole buffer, should the library ever
        /// leave none), decoded as UTF-8: the library gives every name in UTF-8.</summary>
        public static string DecodeText(byte[] buffer)
        {
            if (buffer == null) throw new ArgumentNullException("buffer");
            int length = Array.IndexOf(buffer, (byte)0);
            if (length < 0) length = buffer.Length;
            return Encoding.UTF8.GetString(buffer, 0, WholeUtf8Length(buffer, length));
        }

        /// <summary>`text` as the library takes a path: UTF-8 bytes and a NUL. A NUL inside the
        /// text would cut it short, so it is refused.</summary>
        public static byte[] Utf8Text(string text)
        {
            if (text == null) throw new ArgumentNullException("text");
            if (text.IndexOf('\0') >= 0) throw new ArgumentException("the text holds a NUL character", "text");
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // The library cuts a long name at 255 bytes, possibly inside a UTF-8
        // sequence: leave out a sequence the cut left incomplete.
        private static int WholeUtf8Length(byte[] text, int length)
        {
            int start = length;
            while (start > 0 && start > length - 4 && (text[start - 1] & 0xC0) == 0x80) --start;
            if (start == 0) return length;
            byte lead = text[start - 1];
            int needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            return length - (start - 1) < needed ? start - 1 : length;
        }
    }

    /// <summary>One host colour: four floats, red, green, blue, alpha, the layout of Unity's
    /// Color. Usable wherever the library asks for a colour array.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct ColourRgba
    {
        public float r, g, b, a;

        public ColourRgba(float r, float g, float b, float a)
        {
            this.r = r;
            this.g = g;
            this.b = b;
            this.a = a;
        }

        public override string ToString()
        {
            return string.Format("({0}, {1}, {2}, {3})", r, g, b, a);
        }
    }
}
