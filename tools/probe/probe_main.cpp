// tobrel-probe: lists the cameras and their modes through the plug-in's
// exports, then streams a few seconds from one camera and prints the frame
// rate and the first pixel.
//
//   tobrel-probe [--device N] [--seconds S] [--grey]
//
// With no camera attached and TOBREL_VIRTUAL_CAMERAS unset it uses a
// virtual test camera, so that it always has something to show.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "plugin/UnityTobrel.h"
#include "tools/cli/options.h"
#include "tools/cli/tool_report.h"

namespace {

constexpr const char* kFallbackCamera =
    "Virtual test camera|videotestsrc is-live=true pattern=smpte horizontal-speed=4|640x480@30,320x240@30,160x120@15";

struct ProbeSettings {
  int device = 0;
  double seconds = 3.0;
  bool colour = true;
};

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: tobrel-probe [--device N] [--seconds S] [--grey]\n"
      "Lists the cameras and their modes through the plug-in's exports, then streams\n"
      "from one and prints its frame rate (the library's frame count) and first pixels.\n"
      "\n"
      "  --device N    camera to stream from, as listed (default 0)\n"
      "  --seconds S   how long to stream, 0 to 3600 (default 3)\n"
      "  --grey        stream grey instead of colour\n"
      "\n"
      "With no camera attached and TOBREL_VIRTUAL_CAMERAS unset it uses a virtual test camera.\n",
      out);
}

constexpr tools::ToolReport kReport{"tobrel-probe", printUsage};

// Returns an exit code when the command line ends the run (help, or a usage error).
std::optional<int> parseSettings(int argc, char** argv, ProbeSettings& settings) {
  tools::Options options;
  std::string error;
  if (!options.parse(argc, argv, {"device", "seconds"}, {"grey", "help"}, error)) return kReport.usageError(error);
  if (options.has("help")) {
    kReport.printUsage(stdout);
    return 0;
  }
  if (!options.positional().empty()) return kReport.usageError("unexpected argument " + options.positional().front());
  if (!tools::readIntOption(options, "device", 0, 1000, settings.device, error) ||
      !tools::readDoubleOption(options, "seconds", 0.1, 3600.0, settings.seconds, error)) {
    return kReport.usageError(error);
  }
  settings.colour = !options.has("grey");
  return std::nullopt;
}

bool startEngine() {
  if (init()) return true;
  const auto cameras = platform::environmentVariable("TOBREL_VIRTUAL_CAMERAS");
  if (cameras && !cameras->empty()) return false;
  std::printf("No camera found; using a virtual one (TOBREL_VIRTUAL_CAMERAS=\"%s\").\n", kFallbackCamera);
  if (!platform::setEnvironmentVariable("TOBREL_VIRTUAL_CAMERAS", kFallbackCamera)) return false;
  return init();
}

void listModes() {
  const int modes = nrOfSupportedModes();
  for (int m = 0; m < modes; ++m) {
    char text[256];
    if (getModeInfo(m, text)) std::printf("    mode %d: %s\n", m, text);
  }
}

// Counts the stream's frames with the library's own count, which tells a
// still's identical frames apart too.
int stream(const ProbeSettings& options) {
  if (!startVideoStream(options.colour ? 1 : 0)) {
    std::printf("Could not start the stream.\n");
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration<double>(options.seconds);
  std::int64_t seen = 0;
  std::int64_t firstCount = 0;
  int shown = 0;
  Clock::time_point first;
  Clock::time_point latest;
  while (Clock::now() < end) {
    const std::int64_t count = tobrelFrameCount();
    if (count > seen) {
      latest = Clock::now();
      if (seen == 0) {
        first = latest;
        firstCount = count;
      }
      if (++shown <= 5) {
        float rgb[3] = {0, 0, 0};
        getPixel(0, 0, rgb);
        std::printf("  frame %lld: first pixel %.3f %.3f %.3f\n", static_cast<long long>(count), rgb[0], rgb[1],
                    rgb[2]);
      }
      seen = count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopVideoStream();
  if (seen == 0) {
    std::printf("No frame arrived in %.1f s.\n", options.seconds);
    return 1;
  }
  // From the first frame seen to the last: the frames that came in between.
  const double span = std::chrono::duration<double>(latest - first).count();
  std::printf("%lld frames in %.2f s: %.1f frames per second\n", static_cast<long long>(seen), span,
              span > 0 ? static_cast<double>(seen - firstCount) / span : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ProbeSettings options;
  if (const auto exitCode = parseSettings(argc, argv, options)) return *exitCode;
  if (!startEngine()) {
    // Every entry of TOBREL_VIRTUAL_CAMERAS was skipped: the library says
    // why only in its debug category.
    std::printf(
        "No camera found. GST_DEBUG=tobrel-devices:4 shows why each camera (and each entry of "
        "TOBREL_VIRTUAL_CAMERAS) was left out.\n");
    return 1;
  }
  const int devices = nrOfDevices();
  std::printf("%d camera%s:\n", devices, devices == 1 ? "" : "s");
  for (int d = 0; d < devices; ++d) {
    char name[256];
    if (!getDeviceInfo(d, name)) continue;
    std::printf("  %d: %s\n", d, name);
    int size[2];
    if (connectToDevice(d, size)) {
      listModes();
    } else if (nrOfDevices() < 0) {
      std::printf("    (could not connect; the engine restarts)\n");
      if (!init()) return 1;
    }
  }

  int size[2] = {0, 0};
  char name[256] = "";
  if (!getDeviceInfo(options.device, name) || !connectToDevice(options.device, size)) {
    std::printf("Could not connect camera %d.\n", options.device);
    release();
    return 1;
  }
  std::printf("Streaming %s from %s at %d x %d for %.1f s:\n", options.colour ? "colour" : "grey", name, size[0],
              size[1], options.seconds);
  const int result = stream(options);
  disconnectFromDevice();
  release();
  return result;
}
