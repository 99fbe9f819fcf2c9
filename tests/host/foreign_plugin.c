/* A stand-in for another GStreamer installation's plug-in (one built with
 * another toolchain, which would crash the process): loading it at all ends
 * the process with exit code 86 and says so on stdout. The Windows host runs
 * leave it where such plug-ins are found (GST_PLUGIN_PATH,
 * GST_PLUGIN_SYSTEM_PATH, the user's plug-in folder). */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    static const char text[] = "FOREIGN PLUG-IN LOADED\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, NULL);
    ExitProcess(86);
  }
  return TRUE;
}
