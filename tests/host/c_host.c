/* A plain C host of the library, as a Unity or C# host uses it: loaded by
 * path at run time (dlopen; on Windows LoadLibraryExW with the altered search
 * order, as Unity's Mono loads a native plug-in), every export bound by name,
 * every string UTF-8. It lists the cameras and modes, streams one camera, and
 * prints what the read-outs and the tracker returned, values as their bits,
 * so that the outputs of two builds (Linux and Windows) can be compared byte
 * for byte.
 *
 *   tobrel-c-host [OPTION...] LIBRARY DATA_DIR [DEVICE]
 *
 * --paths       then detects the same frame again on the paths through
 *               OpenCV's other filters: the plain mean (the library's own
 *               and, for a large block, OpenCV's box filter), the Gaussian
 *               mean with a large block, inverted, a scaled working size
 *               (OpenCV's resize) and the refined tracking mode.
 * --cameras     first streams every camera in turn: connect, modes, a
 *               stream that delivers frames, a pixel, a grab, disconnect.
 * --plugins A,B (Windows) after init, loads each named GStreamer plug-in in
 *               the library's process and prints how many loaded.
 * --set N=V     sets the process environment variable N to V before the
 *               library is loaded (SetEnvironmentVariableW on Windows, as
 *               C#'s Environment.SetEnvironmentVariable does).
 * --loader dll-dir  (Windows) loads with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
 *               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS instead.
 *
 * Arguments are taken as UTF-8 (on Windows from the wide command line). The
 * cameras come from TOBREL_VIRTUAL_CAMERAS. Exit code 0 when every step
 * worked, 1 otherwise (the failing step is printed). */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
/* After windows.h, which it needs. */
#include <shellapi.h>
typedef HMODULE Library;
static wchar_t* widened(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
  wchar_t* wide = (wchar_t*)calloc(length > 0 ? (size_t)length : 1, sizeof(wchar_t));
  if (wide && length > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, length);
  return wide;
}
static DWORD loadFlags = LOAD_WITH_ALTERED_SEARCH_PATH;
static Library openLibrary(const char* path) {
  wchar_t* wide = widened(path);
  Library library = wide ? LoadLibraryExW(wide, NULL, loadFlags) : NULL;
  if (!library) printf("LoadLibraryExW error %lu\n", (unsigned long)GetLastError());
  free(wide);
  return library;
}
static bool setVariable(const char* name, const char* value) {
  wchar_t* wideName = widened(name);
  wchar_t* wideValue = widened(value);
  const bool ok = wideName && wideValue && SetEnvironmentVariableW(wideName, wideValue);
  free(wideName);
  free(wideValue);
  return ok;
}
/* The command line as UTF-8: main's argv is in the ANSI code page. */
static char** utf8Arguments(int* argc) {
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), argc);
  if (!wide) return NULL;
  char** out = (char**)calloc((size_t)*argc + 1, sizeof(char*));
  for (int i = 0; out && i < *argc; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, NULL, 0, NULL, NULL);
    out[i] = (char*)calloc(length > 0 ? (size_t)length : 1, 1);
    if (out[i] && length > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, out[i], length, NULL, NULL);
  }
  LocalFree(wide);
  return out;
}
static void* symbolOf(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static void sleepMilliseconds(int ms) { Sleep((DWORD)ms); }
#else
#include <dlfcn.h>
#include <time.h>
typedef void* Library;
static Library openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static bool setVariable(const char* name, const char* value) { return setenv(name, value, 1) == 0; }
static char** utf8Arguments(int* argc) {
  (void)argc;
  return NULL;
}
static void* symbolOf(Library library, const char* name) { return dlsym(library, name); }
static void sleepMilliseconds(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&t, NULL);
}
#endif

static Library library;

static void* bindExport(const char* name) {
  void* symbol = symbolOf(library, name);
  if (!symbol) {
    printf("FAIL: no export %s\n", name);
    exit(1);
  }
  return symbol;
}
#define BIND(type, name) ((type)bindExport(name))

static void check(bool ok, const char* step) {
  if (!ok) {
    printf("FAIL: %s\n", step);
    exit(1);
  }
}

/* FNV-1a over bytes: a fingerprint of a whole read-out. */
static uint64_t fingerprint(const void* data, size_t size) {
  const unsigned char* bytes = (const unsigned char*)data;
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

static void printFloats(const char* label, const float* values, int count) {
  printf("  %s", label);
  for (int i = 0; i < count; ++i) {
    uint32_t bits;
    memcpy(&bits, &values[i], sizeof bits);
    printf(" %08x", (unsigned)bits);
  }
  printf("\n");
}

/* The tracker at a working size with the bundled patterns (ids 0, 1, 2). */
static void startTracker(const char* cameraFile, const char* dataDir, int width, int height) {
  check(BIND(bool (*)(const char*, int, int), "initARToolkit")(cameraFile, width, height), "initARToolkit");
  const char* patterns[] = {"tobrel-a", "tobrel-b", "tobrel-c"};
  for (int p = 0; p < 3; ++p) {
    char file[1024];
    snprintf(file, sizeof file, "%s/patterns/%s.patt", dataDir, patterns[p]);
    check(BIND(bool (*)(const char*), "loadPattern")(file), "loadPattern");
  }
}

/* Every result of each pattern, values as their bits. */
static void printResults(void) {
  int (*results)(int, double, int, float, int, double*, float*, float*, float*, float*) =
      BIND(int (*)(int, double, int, float, int, double*, float*, float*, float*, float*), "getDetectionResultsByID");
  for (int p = 0; p < 3; ++p) {
    double confidence[8];
    float position[24], rotation[32], centre[16], corners[64];
    const int n = results(p, 0.0, 8, 80.0f, 0, confidence, position, rotation, centre, corners);
    printf("pattern %d results %d\n", p, n);
    for (int r = 0; r < n && r < 8; ++r) {
      uint64_t bits;
      memcpy(&bits, &confidence[r], sizeof bits);
      printf("  confidence %016llx\n", (unsigned long long)bits);
      printFloats("position", position + 3 * r, 3);
      printFloats("rotation", rotation + 4 * r, 4);
      printFloats("centre", centre + 2 * r, 2);
      printFloats("corners", corners + 8 * r, 8);
    }
  }
}

/* One more detection of the frame on another path: its count, threshold
 * image and results. */
static void detectAgain(const char* name, int width, int height, int block, float constant, int method, int inverted) {
  const int found =
      BIND(int (*)(int, float, int, int), "detectPatternsUsingAdaptiveThreshold")(block, constant, method, inverted);
  printf("path %s: markers %d\n", name, found);
  const size_t pixels = (size_t)width * (size_t)height;
  float* colours = (float*)calloc(pixels * 4, sizeof(float));
  check(colours != NULL, "memory");
  check(BIND(int (*)(float*), "drawAdaptiveThresholdImage")(colours) == 1, "drawAdaptiveThresholdImage");
  printf("threshold %016llx\n", (unsigned long long)fingerprint(colours, pixels * 4 * sizeof(float)));
  free(colours);
  printResults();
}

/* Each camera in turn: connected, its modes, a stream that delivers a frame
 * (within 20 s), a pixel of it, a grab, disconnected. */
static void streamEveryCamera(void) {
  const int devices = BIND(int (*)(void), "nrOfDevices")();
  for (int i = 0; i < devices; ++i) {
    char name[256] = {0};
    int size[2] = {0, 0};
    check(BIND(bool (*)(int, char*), "getDeviceInfo")(i, name), "getDeviceInfo");
    check(BIND(bool (*)(int, int*), "connectToDevice")(i, size), "connectToDevice");
    const int modes = BIND(int (*)(void), "nrOfSupportedModes")();
    check(BIND(bool (*)(int), "startVideoStream")(1), "startVideoStream");
    int64_t frames = 0;
    for (int waited = 0; waited < 20000 && frames < 1; waited += 20) {
      frames = BIND(int64_t(*)(void), "tobrelFrameCount")();
      if (frames < 1) sleepMilliseconds(20);
    }
    float pixel[3] = {-1.0f, -1.0f, -1.0f};
    BIND(void (*)(int, int, float*), "getPixel")(size[0] / 2, size[1] / 2, pixel);
    BIND(void (*)(void), "stopVideoStream")();
    const bool grabbed = BIND(bool (*)(int), "grabImage")(1);
    check(BIND(bool (*)(void), "disconnectFromDevice")(), "disconnectFromDevice");
    printf("camera %d \"%s\" %dx%d modes %d: %s, pixel %s, grab %s\n", i, name, size[0], size[1], modes,
           frames >= 1 ? "streams" : "NO FRAMES", pixel[0] >= 0.0f && pixel[0] <= 1.0f ? "read" : "NOT READ",
           grabbed ? "works" : "FAILS");
    check(frames >= 1 && grabbed, "stream and grab every camera");
  }
}

/* Loads each plug-in of the comma-separated `names` through the GStreamer
 * the library started, and prints which did not load. */
static void checkPlugins(const char* names) {
#ifdef _WIN32
  HMODULE gstreamer = GetModuleHandleW(L"libgstreamer-1.0-0.dll");
  check(gstreamer != NULL, "GStreamer loaded by the library");
  void* (*loadByName)(const char*) =
      (void* (*)(const char*))(void*)GetProcAddress(gstreamer, "gst_plugin_load_by_name");
  void (*unref)(void*) = (void (*)(void*))(void*)GetProcAddress(gstreamer, "gst_object_unref");
  check(loadByName && unref, "GStreamer's plug-in functions");
  char list[1024];
  snprintf(list, sizeof list, "%s", names);
  int total = 0, loaded = 0;
  for (char* name = strtok(list, ","); name; name = strtok(NULL, ",")) {
    ++total;
    void* plugin = loadByName(name);
    if (plugin) {
      ++loaded;
      unref(plugin);
    } else {
      printf("plug-in %s does not load\n", name);
    }
  }
  printf("plug-ins: %d of %d load\n", loaded, total);
#else
  (void)names;
#endif
}

int main(int argc, char** argv) {
  char** utf8 = utf8Arguments(&argc);
  if (utf8) argv = utf8;
  /* Options first, wherever they stand; then the positional arguments. */
  bool paths = false, cameras = false;
  const char* plugins = NULL;
  char* positional[4] = {NULL, NULL, NULL, NULL};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--paths") == 0) {
      paths = true;
    } else if (strcmp(argv[i], "--cameras") == 0) {
      cameras = true;
    } else if (strcmp(argv[i], "--plugins") == 0 && i + 1 < argc) {
      plugins = argv[++i];
    } else if (strcmp(argv[i], "--set") == 0 && i + 1 < argc) {
      char* assignment = argv[++i];
      char* equals = strchr(assignment, '=');
      check(equals != NULL, "--set NAME=VALUE");
      *equals = '\0';
      check(setVariable(assignment, equals + 1), "set an environment variable");
    } else if (strcmp(argv[i], "--loader") == 0 && i + 1 < argc) {
      ++i;
#ifdef _WIN32
      if (strcmp(argv[i], "dll-dir") == 0)
        loadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
#endif
    } else if (count < 3) {
      positional[count++] = argv[i];
    }
  }
  if (count < 2) {
    fprintf(stderr, "usage: tobrel-c-host [--paths] [--cameras] [--set NAME=VALUE]... LIBRARY DATA_DIR [DEVICE]\n");
    return 2;
  }
  const char* dataDir = positional[1];
  const int device = count > 2 ? atoi(positional[2]) : 0;
  library = openLibrary(positional[0]);
  check(library != NULL, "load the library");

  check(BIND(bool (*)(void), "init")(), "init");
  if (plugins) checkPlugins(plugins);
  if (cameras) streamEveryCamera();
  const int devices = BIND(int (*)(void), "nrOfDevices")();
  printf("devices %d\n", devices);
  for (int i = 0; i < devices; ++i) {
    char name[256] = {0};
    check(BIND(bool (*)(int, char*), "getDeviceInfo")(i, name), "getDeviceInfo");
    printf("device %d %s\n", i, name);
  }
  int size[2] = {0, 0};
  check(BIND(bool (*)(int, int*), "connectToDevice")(device, size), "connectToDevice");
  const int modes = BIND(int (*)(void), "nrOfSupportedModes")();
  printf("modes %d\n", modes);
  for (int m = 0; m < modes; ++m) {
    char text[256] = {0};
    int data[3] = {0, 0, 0};
    check(BIND(bool (*)(int, char*), "getModeInfo")(m, text), "getModeInfo");
    check(BIND(bool (*)(int, int*), "getModeData")(m, data), "getModeData");
    printf("mode %d %s (%d %d %d)\n", m, text, data[0], data[1], data[2]);
  }
  printf("size %d %d\n", size[0], size[1]);

  check(BIND(bool (*)(int), "startVideoStream")(1), "startVideoStream");
  char cameraFile[1024];
  snprintf(cameraFile, sizeof cameraFile, "%s/camera_640x480.dat", dataDir);
  startTracker(cameraFile, dataDir, size[0], size[1]);

  /* The camera sends a single frame: wait (at most 10 s) until it is there,
   * then every read-out and detection sees that same frame. */
  int (*detect)(int, float, int, int) = BIND(int (*)(int, float, int, int), "detectPatternsUsingAdaptiveThreshold");
  int found = -1;
  for (int waited = 0; waited < 10000 && found <= 0; waited += 20) {
    found = detect(25, 7.0f, 1, 0);
    if (found <= 0) sleepMilliseconds(20);
  }
  check(found > 0, "detect markers within 10 s");
  printf("markers %d\n", found);

  const size_t pixels = (size_t)size[0] * (size_t)size[1];
  float* colours = (float*)calloc(pixels * 4, sizeof(float));
  unsigned char* bytes = (unsigned char*)calloc(pixels * 3, 1);
  check(colours && bytes, "memory");
  BIND(void (*)(int, float*), "updateVideoImageColors")(size[0], colours);
  BIND(void (*)(int, int, int, int, unsigned char*), "getPixelsInBytes")(0, 0, size[0], size[1], bytes);
  printf("colours %016llx\n", (unsigned long long)fingerprint(colours, pixels * 4 * sizeof(float)));
  printf("bytes %016llx\n", (unsigned long long)fingerprint(bytes, pixels * 3));
  float pixel[3];
  BIND(void (*)(int, int, float*), "getPixel")(size[0] / 2, size[1] / 2, pixel);
  printFloats("centre pixel", pixel, 3);
  check(BIND(int (*)(float*), "drawAdaptiveThresholdImage")(colours) == 1, "drawAdaptiveThresholdImage");
  printf("threshold %016llx\n", (unsigned long long)fingerprint(colours, pixels * 4 * sizeof(float)));

  printResults();
  free(colours);
  free(bytes);

  if (paths) {
    detectAgain("mean 25", size[0], size[1], 25, 7.0f, 0, 0);
    detectAgain("mean 201", size[0], size[1], 201, 7.0f, 0, 0);
    detectAgain("gaussian 201 inverted", size[0], size[1], 201, 7.0f, 1, 1);
    check(BIND(bool (*)(int), "tobrelSetTrackingMode")(1), "tobrelSetTrackingMode");
    detectAgain("refined gaussian 25", size[0], size[1], 25, 7.0f, 1, 0);
    check(BIND(bool (*)(int), "tobrelSetTrackingMode")(0), "tobrelSetTrackingMode");
    BIND(void (*)(void), "cleanupARToolkit")();
    startTracker(cameraFile, dataDir, size[0] / 2, size[1] / 2);
    detectAgain("scaled gaussian 13", size[0] / 2, size[1] / 2, 13, 7.0f, 1, 0);
    detectAgain("scaled mean 13", size[0] / 2, size[1] / 2, 13, 7.0f, 0, 0);
  }

  BIND(void (*)(void), "cleanupARToolkit")();
  BIND(void (*)(void), "stopVideoStream")();
  check(BIND(bool (*)(void), "disconnectFromDevice")(), "disconnectFromDevice");
  BIND(void (*)(void), "release")();
  printf("done\n");
  return 0;
}
