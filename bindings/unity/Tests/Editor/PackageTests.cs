// The package as Unity and the library see it: the native declarations
// against the C header and the built library, their marshalling, and the
// import settings Unity needs.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Tobrel.Tests
{
    [TestFixture]
    public class PackageTests : PackageFixture
    {
        private static IEnumerable<MethodInfo> NativeMethods()
        {
            return typeof(UnityTobrel).GetMethods(BindingFlags.Public | BindingFlags.Static)
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0);
        }

        private static string EntryPoint(MethodInfo method)
        {
            var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            return import.EntryPoint ?? method.Name;
        }

        private static HashSet<string> DeclaredNames(string headerText)
        {
            return new HashSet<string>(Regex.Matches(headerText, @"UNITYTOBREL_CALL\s+(\w+)\s*\(")
                                           .Cast<Match>().Select(m => m.Groups[1].Value));
        }

        [Test]
        public static void DeclarationsCoverEveryExportOfTheHeader()
        {
            // The 25 original exports above the extensions heading, the
            // extensions (each named tobrel...) below it.
            string header = File.ReadAllText(Context.Header);
            int heading = header.IndexOf("/* ==== Extensions ==== */", StringComparison.Ordinal);
            Check.True(heading >= 0, "the header has its extensions heading");
            if (heading < 0) heading = header.Length;
            HashSet<string> original = DeclaredNames(header.Substring(0, heading));
            HashSet<string> extensions = DeclaredNames(header.Substring(heading));
            Check.Equal(25, original.Count, "original exports in the header");
            foreach (string name in extensions)
                Check.True(name.StartsWith("tobrel", StringComparison.Ordinal), "the extension " + name + " is named tobrel...");
            var exported = new HashSet<string>(original.Concat(extensions));
            var declared = new HashSet<string>(NativeMethods().Select(EntryPoint));
            string missing = string.Join(", ", exported.Except(declared));
            string extra = string.Join(", ", declared.Except(exported));
            Check.True(missing.Length == 0, "exports without a declaration: " + missing);
            Check.True(extra.Length == 0, "declarations without an export: " + extra);
            foreach (string name in exported)
                Check.True(Libc.Exports(Context.LibraryPath, name), "the library exports " + name);
        }

        // The header's "#define PREFIX_NAME value" constants, by NAME.
        private static Dictionary<string, int> HeaderConstants(string prefix)
        {
            return Regex.Matches(File.ReadAllText(Context.Header), @"#define\s+" + prefix + @"(\w+)\s+(-?\d+)")
                .Cast<Match>().ToDictionary(m => m.Groups[1].Value, m => int.Parse(m.Groups[2].Value));
        }

        [Test]
        public static void StreamStatesAreTheHeadersConstants()
        {
            Dictionary<string, int> header = HeaderConstants("TOBREL_STREAM_");
            var names = Enum.GetNames(typeof(StreamState));
            Check.Equal(header.Count, names.Length, "states in the header and in C#");
            foreach (string name in names)
            {
                int value;
                Check.True(header.TryGetValue(name.ToUpperInvariant(), out value), "the header has TOBREL_STREAM_" + name.ToUpperInvariant());
                Check.Equal(value, (int)Enum.Parse(typeof(StreamState), name), "value of " + name);
            }
        }

        [Test]
        public static void AdaptiveDefaultsAndTrackingModesAreTheHeaders()
        {
            Dictionary<string, int> adaptive = HeaderConstants("TOBREL_ADAPTIVE_");
            var expected = new Dictionary<string, int>
            {
                { "BLOCK_DIVISOR", AdaptiveThreshold.BlockDivisor },
                { "MIN_BLOCK_SIZE", AdaptiveThreshold.MinBlockSize },
                { "CONSTANT", (int)AdaptiveThreshold.DefaultConstant },
            };
            Check.Equal(expected.Count, adaptive.Count, "adaptive defaults in the header and in C#");
            foreach (var pair in expected)
            {
                int value;
                Check.True(adaptive.TryGetValue(pair.Key, out value), "the header has TOBREL_ADAPTIVE_" + pair.Key);
                Check.Equal(value, pair.Value, "TOBREL_ADAPTIVE_" + pair.Key);
            }
            Check.Equal((float)(int)AdaptiveThreshold.DefaultConstant, AdaptiveThreshold.DefaultConstant,
                        "the default constant is the header's whole number");

            // The tracking modes: TrackingMode has the header's names, each with its number.
            Dictionary<string, int> tracking = HeaderConstants("TOBREL_TRACKING_");
            Match list = Regex.Match(File.ReadAllText(Context.Header), @"#define\s+TOBREL_TRACKING_MODE_NAMES\s+(.*)");
            Check.True(list.Success, "the header has TOBREL_TRACKING_MODE_NAMES");
            string[] names = Regex.Matches(list.Groups[1].Value, "\"(\\w+)\"").Cast<Match>()
                                 .Select(m => m.Groups[1].Value).ToArray();
            int count;
            Check.True(tracking.TryGetValue("MODE_COUNT", out count), "the header has TOBREL_TRACKING_MODE_COUNT");
            Check.Equal(count, names.Length, "tracking modes named in the header");
            Check.Equal(names.Length, Enum.GetValues(typeof(TrackingMode)).Length, "tracking modes in TrackingMode");
            for (int number = 0; number < names.Length; ++number)
            {
                int value;
                Check.True(tracking.TryGetValue(names[number].ToUpperInvariant(), out value) && value == number,
                           "the header numbers the " + names[number] + " mode " + number);
                object mode = Enum.GetNames(typeof(TrackingMode))
                                  .Where(n => string.Equals(n, names[number], StringComparison.OrdinalIgnoreCase))
                                  .Select(n => Enum.Parse(typeof(TrackingMode), n)).FirstOrDefault();
                Check.True(mode != null && (int)mode == number, "TrackingMode has the " + names[number] + " mode as " + number);
            }
        }

        [Test]
        public static void DeclarationsMarshalAsTheLibraryExpects()
        {
            foreach (MethodInfo method in NativeMethods())
            {
                var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
                Check.Equal("UnityTobrel", import.Value, method.Name + " library name");
                Check.Equal(CallingConvention.Cdecl, import.CallingConvention, method.Name + " calling convention");
                if (method.ReturnType == typeof(bool))
                    Check.True(IsOneByte(method.ReturnParameter), method.Name + " returns a one-byte bool");
                foreach (ParameterInfo parameter in method.GetParameters())
                {
                    // Mono copies arrays of structs in and out on every call.
                    Type type = parameter.ParameterType;
                    Check.True(!(type.IsArray && !type.GetElementType().IsPrimitive),
                               method.Name + "(" + parameter.Name + ") takes no array of structs");
                    if (parameter.ParameterType == typeof(bool))
                        Check.True(IsOneByte(parameter), method.Name + "(" + parameter.Name + ") passes a one-byte bool");
                    if (parameter.ParameterType == typeof(string))
                        Check.True(Marshalled(parameter) == UnmanagedType.LPStr, method.Name + " passes a narrow string");
                }
            }
            Check.Equal(16, Marshal.SizeOf(typeof(ColourRgba)), "ColourRgba bytes");
            Check.Equal(16, Marshal.SizeOf(typeof(Color)), "Unity's Color layout bytes");
        }

        private static UnmanagedType? Marshalled(ParameterInfo parameter)
        {
            var attributes = parameter.GetCustomAttributes(typeof(MarshalAsAttribute), false);
            return attributes.Length == 0 ? (UnmanagedType?)null : ((MarshalAsAttribute)attributes[0]).Value;
        }

        private static bool IsOneByte(ParameterInfo parameter)
        {
            return Marshalled(parameter) == UnmanagedType.I1;
        }

        // What Unity imports from the package: every file and folder but hidden
        // ones and those ending in ~, except the sample's (Samples~/NAME/...),
        // which Unity copies with their .meta files when a user imports it.
        private static bool Imported(string relative)
        {
            string[] parts = relative.Split('/');
            for (int i = 0; i < parts.Length; ++i)
            {
                if (parts[i].StartsWith(".")) return false;
                if (parts[i].EndsWith("~") && !(i == 0 && parts[i] == "Samples~" && parts.Length > 2)) return false;
            }
            return true;
        }

        private static List<string> Relative(string root, IEnumerable<string> paths)
        {
            return paths.Select(p => p.Substring(root.Length + 1).Replace('\\', '/')).ToList();
        }

        // Each asset has its .meta and each .meta its asset: Unity logs an orphan
        // .meta, and may delete it or fight over it in an immutable package.
        private static void CheckMetaPairs(string root, string where)
        {
            List<string> entries = Relative(root, Directory.GetFileSystemEntries(root, "*", SearchOption.AllDirectories));
            var metas = new HashSet<string>(entries.Where(e => e.EndsWith(".meta")));
            foreach (string asset in entries.Where(e => !e.EndsWith(".meta") && Imported(e)))
                Check.True(metas.Contains(asset + ".meta"), where + ": " + asset + " has a .meta file");
            foreach (string meta in metas.Where(Imported))
            {
                string asset = meta.Substring(0, meta.Length - ".meta".Length);
                Check.True(File.Exists(Path.Combine(root, asset)) || Directory.Exists(Path.Combine(root, asset)),
                           where + ": " + meta + " has its asset");
            }
            var guids = Directory.GetFiles(root, "*.meta", SearchOption.AllDirectories)
                .Select(f => File.ReadAllLines(f).First(l => l.StartsWith("guid:"))).ToList();
            Check.Equal(guids.Count, guids.Distinct().Count(), where + ": GUIDs are unique");
        }

        [Test]
        public static void EveryAssetHasItsImportSettingsAndNoMetaIsOrphaned()
        {
            CheckMetaPairs(Context.PackageDir, "the package");
            // The asmdef compiles only for the platforms with a plug-in.
            string asmdef = File.ReadAllText(Path.Combine(Context.PackageDir, "Runtime", "Tobrel.UnityTobrel.asmdef"));
            string platforms = Regex.Match(asmdef, @"""includePlatforms"":\s*\[([^\]]*)\]").Groups[1].Value;
            var included = new HashSet<string>(Regex.Matches(platforms, @"""(\w+)""").Cast<Match>().Select(m => m.Groups[1].Value));
            Check.True(included.SetEquals(new[] { "Editor", "LinuxStandalone64", "WindowsStandalone32", "WindowsStandalone64" }),
                       "the assembly's platforms are those the library is built for: " + string.Join(", ", included));
            // The sample scene's one object is the SampleScene script, by its GUID.
            string samples = Path.Combine(Context.PackageDir, "Samples~", "CameraAndMarkers");
            string scriptGuid = File.ReadAllLines(Path.Combine(samples, "SampleScene.cs.meta"))
                .First(l => l.StartsWith("guid:")).Substring(5).Trim();
            string scene = File.ReadAllText(Path.Combine(samples, "CameraAndMarkers.unity"));
            Check.True(scene.Contains("m_Script: {fileID: 11500000, guid: " + scriptGuid + ", type: 3}"),
                       "the sample scene holds the SampleScene script");
            // It ships the camera file and pattern it uses, the repository's own, as
            // TextAssets (.bytes) that its scene names by their GUIDs.
            var shipped = new[]
            {
                new { Field = "cameraFile", Asset = "camera_640x480.dat.bytes", Source = Context.CameraFile },
                new { Field = "pattern", Asset = "tobrel-a.patt.bytes", Source = Context.PatternFile('a') },
            };
            foreach (var asset in shipped)
            {
                string path = Path.Combine(samples, asset.Asset);
                Check.True(File.Exists(path) && File.ReadAllBytes(path).SequenceEqual(File.ReadAllBytes(asset.Source)),
                           "the sample's " + asset.Asset + " is " + asset.Source);
                string guid = File.ReadAllLines(path + ".meta").First(l => l.StartsWith("guid:")).Substring(5).Trim();
                Check.True(File.ReadAllText(path + ".meta").Contains("TextScriptImporter"), asset.Asset + " imports as a TextAsset");
                Check.True(scene.Contains("  " + asset.Field + ": {fileID: 4900000, guid: " + guid + ", type: 3}"),
                           "the sample scene's " + asset.Field + " is " + asset.Asset);
            }
        }

        // The install step puts each built platform into a copy of the package
        // with its import settings, nothing for a platform not built (removing
        // what an earlier install left), and keeps the plug-ins' GUIDs of
        // earlier versions of the package.
        [Test]
        public static void InstallStepWritesTheBuiltPlatformsWithTheirImportSettings()
        {
            string package = Path.Combine(Context.WorkDir, "package-copy");
            if (Directory.Exists(package)) Directory.Delete(package, true);
            CopyFolder(Context.PackageDir, package);
            if (Directory.Exists(Path.Combine(package, "Runtime", "Plugins")))
                Directory.Delete(Path.Combine(package, "Runtime", "Plugins"), true);
            string dist = Path.Combine(Context.WorkDir, "dist");
            foreach (string arch in new[] { "x86_64", "i686" })
            {
                string windows = Path.Combine(dist, "windows-" + arch);
                Directory.CreateDirectory(Path.Combine(windows, "gstreamer-1.0"));
                foreach (string dll in new[] { "UnityTobrel.dll", "libglib-2.0-0.dll", "gstreamer-1.0/libgstapp.dll" })
                    File.WriteAllBytes(Path.Combine(windows, dll), new byte[] { 0x4d, 0x5a });
            }
            string build = Path.GetDirectoryName(Path.GetDirectoryName(Context.LibraryPath));
            for (int run = 0; run < 2; ++run) RunInstall(package, build, dist);
            string plugins = Path.Combine(package, "Runtime", "Plugins");
            Check.True(File.Exists(Path.Combine(plugins, "Linux", "x86_64", "libUnityTobrel.so")), "the Linux library");
            Check.True(!Directory.Exists(Path.Combine(plugins, "macOS")), "no folder for a platform that was not built");
            CheckMetaPairs(package, "the installed package");
            // The 32-bit DLLs are for 32-bit players only: the 64-bit Editor
            // cannot load them.
            var expected = new[]
            {
                new { Path = "Linux/x86_64/libUnityTobrel.so", Platform = "Standalone: Linux64", Enabled = true, Guid = "7bf16db032200789fe07d061b41399a3" },
                new { Path = "Windows/x86_64/UnityTobrel.dll", Platform = "Standalone: Win64", Enabled = true, Guid = "26c6e139731f7da96aaeacd13f933d5b" },
                new { Path = "Windows/x86_64/UnityTobrel.dll", Platform = "Editor: Editor", Enabled = true, Guid = (string)null },
                new { Path = "Windows/x86_64/UnityTobrel.dll", Platform = "Standalone: Win\n", Enabled = false, Guid = (string)null },
                new { Path = "Windows/x86_64/libglib-2.0-0.dll", Platform = "Standalone: Win64", Enabled = true, Guid = (string)null },
                new { Path = "Windows/x86_64/gstreamer-1.0/libgstapp.dll", Platform = "Standalone: Win64", Enabled = true, Guid = (string)null },
                new { Path = "Windows/x86/UnityTobrel.dll", Platform = "Standalone: Win\n", Enabled = true, Guid = (string)null },
                new { Path = "Windows/x86/UnityTobrel.dll", Platform = "Standalone: Win64", Enabled = false, Guid = (string)null },
                new { Path = "Windows/x86/UnityTobrel.dll", Platform = "Editor: Editor", Enabled = false, Guid = (string)null },
                new { Path = "Windows/x86/gstreamer-1.0/libgstapp.dll", Platform = "Standalone: Win\n", Enabled = true, Guid = (string)null },
            };
            foreach (var plugin in expected)
            {
                string text = File.ReadAllText(Path.Combine(plugins, plugin.Path + ".meta"));
                int at = text.IndexOf(plugin.Platform, StringComparison.Ordinal);
                string state = plugin.Enabled ? "enabled: 1" : "enabled: 0";
                Check.True(at >= 0 && text.Substring(at).Split('\n').Skip(2).First().Contains(state),
                           plugin.Path + (plugin.Enabled ? " is enabled for " : " is not enabled for ") + plugin.Platform.Trim());
                if (plugin.Guid != null)
                    Check.True(text.Contains("guid: " + plugin.Guid), plugin.Path + " keeps its GUID");
            }
            // A later install without a platform leaves none of its earlier DLLs behind.
            Directory.Delete(Path.Combine(dist, "windows-i686"), true);
            RunInstall(package, build, dist);
            Check.True(!Directory.Exists(Path.Combine(plugins, "Windows", "x86")) &&
                       !File.Exists(Path.Combine(plugins, "Windows", "x86.meta")),
                       "the x86 folder of the earlier install is gone with its import settings");
            Check.True(File.Exists(Path.Combine(plugins, "Windows", "x86_64", "UnityTobrel.dll")), "x86_64 stays");
            CheckMetaPairs(package, "the package after a smaller install");
        }

        private static void RunInstall(string package, string build, string dist)
        {
            var install = System.Diagnostics.Process.Start(new System.Diagnostics.ProcessStartInfo(
                "bash", string.Format("\"{0}\" \"{1}\" --dist \"{2}\"", Path.Combine(package, "install-plugin.sh"),
                                      build, dist)) { UseShellExecute = false, RedirectStandardOutput = true });
            install.StandardOutput.ReadToEnd();
            Check.True(install.WaitForExit(60000) && install.ExitCode == 0, "install-plugin.sh succeeds");
        }

        private static void CopyFolder(string from, string to)
        {
            Directory.CreateDirectory(to);
            foreach (string file in Directory.GetFiles(from)) File.Copy(file, Path.Combine(to, Path.GetFileName(file)));
            foreach (string folder in Directory.GetDirectories(from))
                CopyFolder(folder, Path.Combine(to, Path.GetFileName(folder)));
        }

        [Test]
        public static void CameraParameterFileReads()
        {
            CameraParameters camera = CameraParameters.Load(Context.CameraFile);
            Check.Equal(new FrameSize(640, 480), camera.CalibrationSize, "calibration size");
            Check.Near(660.0, camera.Projection[1, 1], 1e-9, "focal length in rows");
            Check.Near(1.0, camera.Projection[2, 2], 1e-12, "matrix [2, 2]");
            Check.Near(2 * Math.Atan(240.0 / 660.0) * 180 / Math.PI, camera.VerticalFieldOfView, 1e-9, "field of view");
            Check.Near(2 * Math.Atan(1.5 * 240.0 / 660.0) * 180 / Math.PI, camera.HostVerticalFieldOfView, 1e-9,
                       "host field of view");
            string shortFile = Path.Combine(Context.WorkDir, "short.dat");
            File.WriteAllBytes(shortFile, new byte[100]);
            Check.Throws<TobrelException>(() => CameraParameters.Load(shortFile), "a file shorter than a record");
        }
    }
}
