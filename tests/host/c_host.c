/* A plain C host of the library, as a Unity or C# host uses it: loaded by
 * path at run time (dlopen, LoadLibrary), every export bound by name. It
 * lists the cameras and modes, streams one camera, and prints what the
 * read-outs and the tracker returned, values as their bits, so that the
 * outputs of two builds (Linux and Windows) can be compared byte for byte.
 *
 *   tobrel-c-host LIBRARY DATA_DIR [DEVICE] [--paths]
 *
 * --paths then detects the same frame again on the paths through OpenCV's
 * other filters: the plain mean (the library's own and, for a large block,
 * OpenCV's box filter), the Gaussian mean with a large block, inverted, a
 * scaled working size (OpenCV's resize) and the refined tracking mode. The
 * cameras come from TOBREL_VIRTUAL_CAMERAS. Exit code 0 when every step
 * worked, 1 otherwise (the failing step is printed). */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Library;
static Library openLibrary(const char* path) { return LoadLibraryA(path); }
static void* symbolOf(Library library, const char* name) { return (void*)GetProcAddress(library, name); }
static void sleepMilliseconds(int ms) { Sleep((DWORD)ms); }
#else
#include <dlfcn.h>
#include <time.h>
typedef void* Library;
static Library openLibrary(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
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

int main(int argc, char** argv) {
  const bool paths = argc > 3 && strcmp(argv[argc - 1], "--paths") == 0;
  if (paths) --argc;
  if (argc < 3) {
    fprintf(stderr, "usage: tobrel-c-host LIBRARY DATA_DIR [DEVICE] [--paths]\n");
    return 2;
  }
  const int device = argc > 3 ? atoi(argv[3]) : 0;
  library = openLibrary(argv[1]);
  check(library != NULL, "load the library");

  check(BIND(bool (*)(void), "init")(), "init");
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
  snprintf(cameraFile, sizeof cameraFile, "%s/camera_640x480.dat", argv[2]);
  startTracker(cameraFile, argv[2], size[0], size[1]);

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
    startTracker(cameraFile, argv[2], size[0] / 2, size[1] / 2);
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
