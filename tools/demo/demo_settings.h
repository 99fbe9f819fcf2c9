// What the demo host is asked to do, from its command line.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "plugin/UnityTobrel.h"

namespace demo {

enum class DetectPath { kAdaptive, kFixed };

// The library's tracking modes by name, indexed by their numbers.
inline constexpr std::array<const char*, TOBREL_TRACKING_MODE_COUNT> kTrackingModeNames = {
    TOBREL_TRACKING_MODE_NAMES};

// The library's default block size of the adaptive path for a working width.
int defaultBlockSize(int workingWidth);

struct DemoSettings {
  std::optional<int> device;  // index; default: the scene camera when the demo adds it, else 0
  std::optional<int> mode;    // index; default: a 640 x 480 mode when offered, else mode 0
  int frames = 300;           // frames to process
  DetectPath path = DetectPath::kAdaptive;
  std::vector<int> trackingModes{TOBREL_TRACKING_EXACT};  // run one after the other on the same stream
  int threshold = 100;         // fixed path: dark at or below this grey level
  int blockSize = 0;           // adaptive path: odd, >= 3; 0 picks the library's default for the width
  double constant = TOBREL_ADAPTIVE_CONSTANT;  // adaptive path: subtracted from the neighbourhood mean
  int method = 0;              // adaptive path: 0 mean, 1 Gaussian
  double markerWidth = 80.0;   // side of the printed black square, millimetres
  double minConfidence = 0.5;  // results above this confidence are used
  std::string outDir = "out/demo";
  std::string dataDir;                // bundled assets; default: found as described in --help
  std::string cameraFile;             // default: DATA/camera_640x480.dat
  std::vector<std::string> patterns;  // default: DATA/patterns/tobrel-{a,b,c}.patt
  std::vector<std::string> boards;    // board files, loaded after the patterns; the scene shows the first
  std::string truthFile;              // scene truth of a virtual camera named by the user
  int annotatedFrames = 4;            // pictures written
  bool forceScene = false;            // use the virtual scene even when a camera is present
  bool listOnly = false;              // list cameras and modes, then stop
  bool verbose = false;               // one line per frame
  bool show = false;                  // a live window of the annotated frames
};

// Parses the command line. Returns false with `message` set for a refusal;
// `help` is set when --help was asked for (then `message` is the usage).
bool parseDemoSettings(int argc, const char* const* argv, DemoSettings& out, std::string& message, bool& help);

std::string demoUsage();

}  // namespace demo
