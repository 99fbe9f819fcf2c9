// What the package's tests share: where things are, virtual cameras,
// a PNG writer for still scenes, the marker scene's truth file and frame
// stamp, and a little pose geometry.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.IO.Compression;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using NUnit.Framework;

namespace Tobrel.Tests
{
    /// <summary>
    /// Where the tests find what they need. scripts/checks/bindings.sh names each place in an
    /// environment variable (TOBREL_TEST_DATA, _HEADER, _PACKAGE, _LIBRARY, _WORK). In Unity's
    /// Test Runner the package is found under Packages/, and the repository around it when the
    /// package was added from its folder in the repository (Add package from disk): the data,
    /// the header and the scene camera come from there; without it the tests that need them
    /// are ignored, with the reason.
    /// </summary>
    public static class Context
    {
        public const string VirtualCamerasVariable = "TOBREL_VIRTUAL_CAMERAS";
        private const string PackageName = "com.tobrel.unitytobrel";

        private static string packageDir_, repository_, workDir_;
        private static bool located_;

        public static string DataDir { get { return Given("TOBREL_TEST_DATA", InRepository("data")); } }
        public static string Header { get { return Given("TOBREL_TEST_HEADER", InRepository("plugin/UnityTobrel.h")); } }
        public static string PackageDir { get { return Given("TOBREL_TEST_PACKAGE", Locate().packageDir); } }
        public static string LibraryPath { get { return Given("TOBREL_TEST_LIBRARY", InstalledLibrary()); } }

        public static string WorkDir
        {
            get
            {
                if (workDir_ != null) return workDir_;
                string given = Environment.GetEnvironmentVariable("TOBREL_TEST_WORK");
                workDir_ = !string.IsNullOrEmpty(given)
                    ? given
                    : Path.Combine(Path.GetTempPath(), "tobrel-tests-" + Guid.NewGuid().ToString("N").Substring(0, 8));
                Directory.CreateDirectory(workDir_);
                return workDir_;
            }
        }

        public static string CameraFile { get { return Path.Combine(DataDir, "camera_640x480.dat"); } }

        public static string PatternFile(char letter)
        {
            return Path.Combine(DataDir, "patterns", "tobrel-" + letter + ".patt");
        }

        public static void AfterCase()
        {
            Environment.SetEnvironmentVariable(VirtualCamerasVariable, null);
        }

        /// <summary>Names the virtual cameras the next TobrelCamera.Open lists, in this order
        /// (so that the last one becomes device 0).</summary>
        public static void SetVirtualCameras(params string[] entries)
        {
            Environment.SetEnvironmentVariable(VirtualCamerasVariable, string.Join(";", entries));
        }

        // The variable's value, else the place found, else the test is ignored.
        private static string Given(string variable, string found)
        {
            string value = Environment.GetEnvironmentVariable(variable);
            if (!string.IsNullOrEmpty(value)) return value;
            if (found == null)
                NUnit.Framework.Assert.Ignore(variable + " is not set and the package is not inside the repository, " +
                                              "whose data, header and scene camera this test needs");
            return found;
        }

        private static string InRepository(string relative)
        {
            string root = Locate().repository;
            return root == null ? null : Path.Combine(root, relative.Replace('/', Path.DirectorySeparatorChar));
        }

        private static string InstalledLibrary()
        {
            string package = Locate().packageDir;
            if (package == null) return null;
            string plugins = Path.Combine(Path.Combine(package, "Runtime"), "Plugins");
            string path = Environment.OSVersion.Platform == PlatformID.Win32NT
                ? Path.Combine(Path.Combine(Path.Combine(plugins, "Windows"), IntPtr.Size == 8 ? "x86_64" : "x86"), "UnityTobrel.dll")
                : Path.Combine(Path.Combine(Path.Combine(plugins, "Linux"), "x86_64"), "libUnityTobrel.so");
            return File.Exists(path) ? path : null;
        }

        private struct Places
        {
            public string packageDir, repository;
        }

        // Unity resolves Packages/NAME to the package's own folder, wherever it is.
        private static Places Locate()
        {
            if (!located_)
            {
                located_ = true;
                string package = Path.GetFullPath(Path.Combine("Packages", PackageName));
                if (File.Exists(Path.Combine(package, "package.json")))
                {
                    packageDir_ = package;
                    string root = Path.GetFullPath(Path.Combine(Path.Combine(package, ".."), ".."));
                    if (File.Exists(Path.Combine(Path.Combine(root, "plugin"), "UnityTobrel.h"))) repository_ = root;
                }
            }
            return new Places { packageDir = packageDir_, repository = repository_ };
        }
    }

    /// <summary>Exact RGB pictures as PNG files, for filesrc ! pngdec virtual cameras.</summary>
    public static class Png
    {
        public static void WriteRgb(string path, int width, int height, byte[] rgb)
        {
            using (var file = File.Create(path))
            {
                file.Write(new byte[] { 137, 80, 78, 71, 13, 10, 26, 10 }, 0, 8);
                var header = new MemoryStream();
                WriteBigEndian(header, (uint)width);
                WriteBigEndian(header, (uint)height);
                header.Write(new byte[] { 8, 2, 0, 0, 0 }, 0, 5);  // 8 bits, RGB, no interlace
                WriteChunk(file, "IHDR", header.ToArray());
                WriteChunk(file, "IDAT", Zlib(Scanlines(width, height, rgb)));
                WriteChunk(file, "IEND", new byte[0]);
            }
        }

        private static byte[] Scanlines(int width, int height, byte[] rgb)
        {
            var raw = new byte[height * (1 + 3 * width)];
            for (int y = 0; y < height; ++y)
                Buffer.BlockCopy(rgb, y * 3 * width, raw, y * (1 + 3 * width) + 1, 3 * width);  // filter 0
            return raw;
        }

        private static byte[] Zlib(byte[] data)
        {
            var output = new MemoryStream();
            output.WriteByte(0x78);
            output.WriteByte(0x01);
            using (var deflate = new DeflateStream(output, CompressionMode.Compress, true))
                deflate.Write(data, 0, data.Length);
            uint a = 1, b = 0;
            foreach (byte value in data)
            {
                a = (a + value) % 65521;
                b = (b + a) % 65521;
            }
            WriteBigEndian(output, (b << 16) | a);
            return output.ToArray();
        }

        private static void WriteChunk(Stream stream, string type, byte[] data)
        {
            byte[] typeBytes = Encoding.ASCII.GetBytes(type);
            WriteBigEndian(stream, (uint)data.Length);
            stream.Write(typeBytes, 0, 4);
            stream.Write(data, 0, data.Length);
            uint crc = Crc32(Crc32(0xFFFFFFFFu, typeBytes), data) ^ 0xFFFFFFFFu;
            WriteBigEndian(stream, crc);
        }

        private static uint Crc32(uint crc, byte[] data)
        {
            foreach (byte value in data)
            {
                crc ^= value;
                for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
            }
            return crc;
        }

        private static void WriteBigEndian(Stream stream, uint value)
        {
            stream.WriteByte((byte)(value >> 24));
            stream.WriteByte((byte)(value >> 16));
            stream.WriteByte((byte)(value >> 8));
            stream.WriteByte((byte)value);
        }
    }

    /// <summary>The library's byte-to-float scaling: one multiplication by the single-precision
    /// value nearest 1/255, in double precision, rounded once.</summary>
    public static class ColourScale
    {
        public const double Scale = 0.003921568859368563;

        public static float Of(int value)
        {
            return (float)(value * Scale);
        }

        /// <summary>The grey byte of a colour, with the capture kit's weights.</summary>
        public static int Grey(int r, int g, int b)
        {
            return (int)((double)0.3f * r + (double)0.59f * g + (double)0.11f * b);
        }
    }

    /// <summary>One line of the marker scene's truth file.</summary>
    public sealed class TruthMarker
    {
        public int Frame, Marker, Pattern;
        public bool Visible;
        public double[,] Corners = new double[4, 2];
        public double[,] Transform = new double[3, 4];

        public double CentreX { get { return (Corners[0, 0] + Corners[1, 0] + Corners[2, 0] + Corners[3, 0]) / 4; } }
        public double CentreY { get { return (Corners[0, 1] + Corners[1, 1] + Corners[2, 1] + Corners[3, 1]) / 4; } }

        public static Dictionary<int, List<TruthMarker>> ReadFile(string path)
        {
            var frames = new Dictionary<int, List<TruthMarker>>();
            foreach (string line in File.ReadAllLines(path))
            {
                if (line.Length == 0 || line[0] == '#') continue;
                string[] f = line.Split(new[] { ' ', '\t' }, StringSplitOptions.RemoveEmptyEntries);
                if (f.Length < 24) continue;  // a line still being written
                var m = new TruthMarker
                {
                    Frame = int.Parse(f[0], CultureInfo.InvariantCulture),
                    Marker = int.Parse(f[1], CultureInfo.InvariantCulture),
                    Pattern = int.Parse(f[2], CultureInfo.InvariantCulture),
                    Visible = f[3] == "1",
                };
                for (int i = 0; i < 8; ++i) m.Corners[i / 2, i % 2] = double.Parse(f[4 + i], CultureInfo.InvariantCulture);
                for (int i = 0; i < 12; ++i) m.Transform[i / 4, i % 4] = double.Parse(f[12 + i], CultureInfo.InvariantCulture);
                List<TruthMarker> list;
                if (!frames.TryGetValue(m.Frame, out list)) frames[m.Frame] = list = new List<TruthMarker>();
                list.Add(m);
            }
            return frames;
        }
    }

    /// <summary>The marker scene's frame number, drawn as 32 blocks of 4 x 4 pixels from the top
    /// left corner: black is a 1 bit, bits 0 to 23 the frame, 24 to 31 a check byte.</summary>
    public static class FrameStamp
    {
        private const int Bits = 32, Block = 4;

        public static int? Read(TobrelCamera camera)
        {
            // Pixel by pixel: that read-out serves grey streams too.
            uint word = 0;
            for (int b = 0; b < Bits; ++b)
            {
                Vec3 rgb;
                if (!camera.TryGetPixel(b * Block + Block / 2, Block / 2, out rgb)) return null;
                double grey = (rgb.X + rgb.Y + rgb.Z) / 3.0;
                if (grey < 128.0 / 255.0) word |= 1u << b;
            }
            uint frame = word & 0xFFFFFF;
            uint check = ((frame ^ (frame >> 8) ^ (frame >> 16)) & 0xFF) ^ 0x5A;
            if ((word >> 24) != check) return null;
            return (int)frame;
        }
    }

    /// <summary>Rotations and the tracker's camera model, in double precision.</summary>
    public static class Geometry
    {
        /// <summary>The tracker's quaternion of a 3 x 4 transform: that of the transposed
        /// rotation, scalar last. Computed the robust way (largest component first), so that
        /// it also holds at half turns, where the tracker's own formula divides by nearly 0;
        /// the sign may differ from the tracker's.</summary>
        public static double[] TrackerQuaternion(double[,] m)
        {
            // Quaternion (x, y, z, w) of the rotation R = m's left 3 x 3 block.
            double trace = m[0, 0] + m[1, 1] + m[2, 2];
            double x, y, z, w;
            if (trace > 0)
            {
                double s = 2 * Math.Sqrt(trace + 1);
                w = s / 4; x = (m[2, 1] - m[1, 2]) / s; y = (m[0, 2] - m[2, 0]) / s; z = (m[1, 0] - m[0, 1]) / s;
            }
            else if (m[0, 0] > m[1, 1] && m[0, 0] > m[2, 2])
            {
                double s = 2 * Math.Sqrt(1 + m[0, 0] - m[1, 1] - m[2, 2]);
                x = s / 4; w = (m[2, 1] - m[1, 2]) / s; y = (m[0, 1] + m[1, 0]) / s; z = (m[0, 2] + m[2, 0]) / s;
            }
            else if (m[1, 1] > m[2, 2])
            {
                double s = 2 * Math.Sqrt(1 + m[1, 1] - m[0, 0] - m[2, 2]);
                y = s / 4; w = (m[0, 2] - m[2, 0]) / s; x = (m[0, 1] + m[1, 0]) / s; z = (m[1, 2] + m[2, 1]) / s;
            }
            else
            {
                double s = 2 * Math.Sqrt(1 + m[2, 2] - m[0, 0] - m[1, 1]);
                z = s / 4; w = (m[1, 0] - m[0, 1]) / s; x = (m[0, 2] + m[2, 0]) / s; y = (m[1, 2] + m[2, 1]) / s;
            }
            return new[] { -x, -y, -z, w };  // the transposed rotation
        }

        /// <summary>Angle between two rotations given as quaternions, degrees.</summary>
        public static double AngleDegrees(double[] a, Quat b)
        {
            double na = Math.Sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3]);
            double nb = Math.Sqrt((double)b.X * b.X + (double)b.Y * b.Y + (double)b.Z * b.Z + (double)b.W * b.W);
            double dot = (a[0] * b.X + a[1] * b.Y + a[2] * b.Z + a[3] * b.W) / (na * nb);
            return 2.0 * Math.Acos(Math.Min(1.0, Math.Abs(dot))) * 180.0 / Math.PI;
        }

        /// <summary>v turned by the unit quaternion q (scalar last), as Unity's q * v computes it.</summary>
        public static double[] Rotate(Quat q, double[] v)
        {
            double x = q.X, y = q.Y, z = q.Z, w = q.W;
            // t = 2 (q.xyz x v); v' = v + w t + q.xyz x t
            double tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
            return new[] { v[0] + w * tx + (y * tz - z * ty), v[1] + w * ty + (z * tx - x * tz),
                           v[2] + w * tz + (x * ty - y * tx) };
        }

        /// <summary>The camera point of marker point p under transform m.</summary>
        public static double[] Apply(double[,] m, double[] p)
        {
            var r = new double[3];
            for (int i = 0; i < 3; ++i) r[i] = m[i, 0] * p[0] + m[i, 1] * p[1] + m[i, 2] * p[2] + m[i, 3];
            return r;
        }

        /// <summary>The tracker's lens distortion, ideal to observed pixels.</summary>
        public static double[] Observed(CameraParameters camera, double ix, double iy)
        {
            double[] d = camera.Distortion;
            double x = (ix - d[0]) * d[3], y = (iy - d[1]) * d[3];
            if (x == 0 && y == 0) return new[] { d[0], d[1] };
            double f = 1.0 - d[2] / 100000000.0 * (x * x + y * y);
            return new[] { x * f + d[0], y * f + d[1] };
        }

        public static double Distance(double[] a, double[] b)
        {
            double s = 0;
            for (int i = 0; i < a.Length; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
            return Math.Sqrt(s);
        }
    }

    public static class Libc
    {
        [DllImport("libc", EntryPoint = "getenv")]
        private static extern IntPtr getenv(string name);

        private static bool OnWindows { get { return Environment.OSVersion.Platform == PlatformID.Win32NT; } }

        /// <summary>The variable as native code sees it (the C runtime's getenv; not on
        /// Windows, whose library reads the process environment instead).</summary>
        public static string NativeEnvironment(string name)
        {
            if (OnWindows) Assert.Ignore("the C runtime's getenv is the POSIX builds' way of reading the variable");
            IntPtr value = getenv(name);
            return value == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(value);
        }

        [DllImport("libdl.so.2", EntryPoint = "dlopen")]
        private static extern IntPtr dlopen(string file, int mode);

        [DllImport("libdl.so.2", EntryPoint = "dlsym")]
        private static extern IntPtr dlsym(IntPtr handle, string name);

        [DllImport("kernel32", EntryPoint = "LoadLibraryW", CharSet = CharSet.Unicode)]
        private static extern IntPtr LoadLibrary(string file);

        [DllImport("kernel32", EntryPoint = "GetProcAddress", CharSet = CharSet.Ansi)]
        private static extern IntPtr GetProcAddress(IntPtr module, string name);

        /// <summary>Whether the shared library at `path` exports `symbol`.</summary>
        public static bool Exports(string path, string symbol)
        {
            if (OnWindows)
            {
                IntPtr module = LoadLibrary(path);
                return module != IntPtr.Zero && GetProcAddress(module, symbol) != IntPtr.Zero;
            }
            IntPtr handle = dlopen(path, 1 /* RTLD_LAZY */);
            return handle != IntPtr.Zero && dlsym(handle, symbol) != IntPtr.Zero;
        }
    }
}
