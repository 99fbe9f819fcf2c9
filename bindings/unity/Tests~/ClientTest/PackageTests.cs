// The package as Unity and the library see it: the native declarations
// against the C header and the built library, their marshalling, and the
// import settings Unity needs.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

namespace Tobrel.ClientTest
{
    public static class PackageTests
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

        [Case]
        public static void DeclarationsCoverEveryExportOfTheHeader()
        {
            var exported = new HashSet<string>(
                Regex.Matches(File.ReadAllText(Context.Header), @"UNITYTOBREL_CALL\s+(\w+)\s*\(")
                    .Cast<Match>().Select(m => m.Groups[1].Value));
            Check.Equal(25, exported.Count, "exports in the header");
            var declared = new HashSet<string>(NativeMethods().Select(EntryPoint));
            string missing = string.Join(", ", exported.Except(declared));
            string extra = string.Join(", ", declared.Except(exported));
            Check.True(missing.Length == 0, "exports without a declaration: " + missing);
            Check.True(extra.Length == 0, "declarations without an export: " + extra);
            foreach (string name in exported)
                Check.True(Libc.Exports(Context.LibraryPath, name), "the library exports " + name);
        }

        [Case]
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

        [Case]
        public static void EveryAssetHasItsImportSettings()
        {
            string root = Context.PackageDir;
            var assets = new List<string> { "package.json" };
            foreach (string path in Directory.GetFileSystemEntries(Path.Combine(root, "Runtime"), "*",
                                                                   SearchOption.AllDirectories))
                if (!path.EndsWith(".meta") && !Path.GetFileName(path).StartsWith("."))
                    assets.Add(path.Substring(root.Length + 1));
            assets.Add("Runtime");
            foreach (string asset in assets)
                Check.True(File.Exists(Path.Combine(root, asset + ".meta")), asset + " has a .meta file");

            var plugins = new Dictionary<string, string>
            {
                { "Runtime/Plugins/Linux/x86_64/libUnityTobrel.so", "Standalone: Linux64" },
                { "Runtime/Plugins/Windows/x86_64/UnityTobrel.dll", "Standalone: Win64" },
                { "Runtime/Plugins/Windows/x86/UnityTobrel.dll", "Standalone: Win\n" },
                { "Runtime/Plugins/macOS/UnityTobrel.bundle", "Standalone: OSXUniversal" },
            };
            foreach (var plugin in plugins)
            {
                string meta = Path.Combine(root, plugin.Key + ".meta");
                Check.True(File.Exists(meta), plugin.Key + " has import settings");
                string text = File.ReadAllText(meta);
                int at = text.IndexOf(plugin.Value, StringComparison.Ordinal);
                Check.True(at >= 0, plugin.Key + " names its platform");
                Check.True(text.Substring(at).Split('\n').Skip(2).First().Contains("enabled: 1"),
                           plugin.Key + " is enabled for its platform");
            }
            var guids = Directory.GetFiles(root, "*.meta", SearchOption.AllDirectories)
                .Select(f => File.ReadAllLines(f).First(l => l.StartsWith("guid:"))).ToList();
            Check.Equal(guids.Count, guids.Distinct().Count(), "GUIDs are unique");
        }

        [Case]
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
