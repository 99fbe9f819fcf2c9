// What a component logs when the library cannot be used: the exception's
// type and, when the plug-in itself is missing or cannot load, the package
// folder it was expected in, so that the fix is plain from the log.
using System;

namespace Tobrel
{
    public static class PluginProblems
    {
        /// <summary>The message a component logs for `e`.</summary>
        public static string Describe(Exception e)
        {
            if (e is TobrelException || e is ArgumentException) return e.Message;
            string what = e.GetType().Name + ": " + e.Message;
            if (!(e is DllNotFoundException || e is EntryPointNotFoundException || e is BadImageFormatException))
                return what;
            return what + string.Format(
                ". The UnityTobrel plug-in for this platform was expected in the package's {0} (build it and run " +
                "bindings/unity/install-plugin.sh; the README's Install section says how)", ExpectedFolder());
        }

        /// <summary>The folder install-plugin.sh fills for the running platform and CPU.</summary>
        public static string ExpectedFolder()
        {
            switch (Environment.OSVersion.Platform)
            {
                case PlatformID.Win32NT:
                    return IntPtr.Size == 8 ? "Runtime/Plugins/Windows/x86_64/ (UnityTobrel.dll and the DLLs beside it)"
                                            : "Runtime/Plugins/Windows/x86/ (UnityTobrel.dll and the DLLs beside it)";
                case PlatformID.Unix:
                    return IntPtr.Size == 8 ? "Runtime/Plugins/Linux/x86_64/ (libUnityTobrel.so)"
                                            : "Runtime/Plugins/Linux/x86_64/ (a 64-bit player: no 32-bit Linux build is made)";
                default:
                    return "Runtime/Plugins/ (no build is made for this platform)";
            }
        }
    }
}
