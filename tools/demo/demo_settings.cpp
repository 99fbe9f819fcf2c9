/*
 * Translates the demo's command line into a DemoSettings and builds the help text.
 * parseDemoSettings first splits the arguments into options, then deals with help and stray
 * arguments, then checks numbers, then named choices, and copies paths and flags last. Values go
 * straight into the caller's struct as they are accepted, so its initial contents act as the
 * defaults and a refusal can leave it partly filled. The tracking names come from one table shared
 * by the help text, the parser and its refusal message.
 */
#include "tools/demo/demo_settings.h"

#include <algorithm>

#include "tools/cli/options.h"

namespace demo {
namespace {

// Upper limits for --frames and --annotated. Zero annotated frames is accepted, whereas at least
// one frame must be processed.
constexpr int kMaxFrames = 1000000;
constexpr int kMaxAnnotated = 50;

bool readInt(const tools::Options& options, const char* name, int low, int high, int& out, std::string& message) {
  return tools::readIntOption(options, name, low, high, out, message);
}

bool readDouble(const tools::Options& options, const char* name, double low, double high, double& out,
                std::string& message) {
  return tools::readDoubleOption(options, name, low, high, out, message);
}

// "exact, refined or both": the names --tracking takes.
std::string trackingChoices() {
  // Every name is followed by a comma and a space, and the last such pair is cut off before " or
  // both" is added. Cutting two characters relies on the table holding at least one name.
  std::string names;
  for (const char* name : kTrackingModeNames) names += std::string(name) + ", ";
  names.resize(names.size() - 2);
  return names + " or both";
}

}  // namespace

int defaultBlockSize(int workingWidth) {
  // Setting the lowest bit makes the quotient odd, so the neighbourhood has a centre pixel: 80
  // becomes 81, while 81 stays 81. Narrow widths are raised to the library's minimum.
  return std::max(TOBREL_ADAPTIVE_MIN_BLOCK_SIZE, (workingWidth / TOBREL_ADAPTIVE_BLOCK_DIVISOR) | 1);
}

// The block divisor, the constant and the tracking names are taken from the library's definitions
// and follow them. Other defaults, such as 300 frames or threshold 100, are typed into the text
// and must be changed together with DemoSettings.
std::string demoUsage() {
  return "Usage: tobrel-demo [options]\n"
         "Runs a host's typical session through the UnityTobrel exports: lists the cameras and\n"
         "their modes, connects one, streams, sets up the tracker, detects markers in every\n"
         "frame and reads each pattern's results, then tears everything down and writes\n"
         "annotated frames, the threshold view and a summary to the output folder.\n"
         "With no camera (and TOBREL_VIRTUAL_CAMERAS unset) it uses the virtual marker-scene\n"
         "camera with the bundled camera file and patterns, and compares with its truth.\n"
         "\n"
         "  --device N          camera index (default: the scene camera when added, else 0)\n"
         "  --mode N            mode index (default: a 640 x 480 mode when offered, else 0)\n"
         "  --frames N          frames to process (default 300)\n"
         "  --path P            adaptive (default) or fixed; fixed streams grey\n"
         "  --tracking T        " +
         trackingChoices() +
         " (default exact: ARToolKit's results); both:\n"
         "                      --frames frames in every mode, one after the other, each with its\n"
         "                      outputs in its own folder (DIR/exact, DIR/refined) and its summary\n"
         "  --threshold T       fixed path: dark at or below T, 0..255 (default 100)\n"
         "  --block-size B      adaptive path: odd neighbourhood side (default: width / " +
         std::to_string(TOBREL_ADAPTIVE_BLOCK_DIVISOR) +
         ",\n"
         "                      made odd)\n"
         "  --constant C        adaptive path: subtracted from the mean (default " +
         std::to_string(TOBREL_ADAPTIVE_CONSTANT) +
         ")\n"
         "  --method M          adaptive path: 0 mean (default), 1 Gaussian\n"
         "  --marker-width MM   side of the black square, mm (default 80)\n"
         "  --min-confidence C  results above this confidence count (default 0.5)\n"
         "  --out DIR           output folder (default out/demo)\n"
         "  --data-dir DIR      bundled assets (default: TOBREL_DATA_DIR, else the project's data/)\n"
         "  --camera-file F     camera parameter file (default DATA/camera_640x480.dat)\n"
         "  --pattern F         pattern file; repeat or separate by commas (default the three\n"
         "                      bundled patterns DATA/patterns/tobrel-{a,b,c}.patt)\n"
         "  --board F           board file (repeatable): each board's pose is tracked; the scene\n"
         "                      camera shows the first, and its errors against the truth are reported\n"
         "  --truth F           truth file of a scene camera set up in TOBREL_VIRTUAL_CAMERAS\n"
         "  --annotated N       annotated frames to write (default 4)\n"
         "  --scene             use the virtual scene camera even when a camera is attached\n"
         "  --list              list the cameras and their modes, then stop\n"
         "  --verbose           one line per frame\n"
         "  --show              a live window: the annotated picture and the frame's timing;\n"
         "                      t shows the threshold view the tracker works on, q ends the run\n";
}

// Pass a fresh DemoSettings, because patterns are appended to whatever it already holds. A false
// return covers both a refusal and a request for help, so the caller has to look at help to tell
// them apart.
bool parseDemoSettings(int argc, const char* const* argv, DemoSettings& out, std::string& message, bool& help) {
  help = false;
  tools::Options options;
  if (!options.parse(
          argc, argv,
          {"device", "mode", "frames", "path", "tracking", "threshold", "block-size", "constant", "method",
           "marker-width", "min-confidence", "out", "data-dir", "camera-file", "pattern", "board", "truth",
           "annotated"},
          {"scene", "list", "verbose", "show", "help"}, message)) {
    return false;
  }
  // Help is answered before any value is checked, so an out-of-range number beside --help does not
  // hide the usage.
  if (options.has("help")) {
    help = true;
    message = demoUsage();
    return false;
  }
  if (!options.positional().empty()) {
    message = "unexpected argument " + options.positional().front();
    return false;
  }
  int device = 0;
  int mode = 0;
  // device and mode are optionals, filled in when the user names an index. Leaving them empty is
  // what lets later code tell "not given" from an explicit 0 and choose its own default.
  if (options.has("device")) {
    if (!readInt(options, "device", 0, 1000, device, message)) return false;
    out.device = device;
  }
  if (options.has("mode")) {
    if (!readInt(options, "mode", 0, 100000, mode, message)) return false;
    out.mode = mode;
  }
  // The chain stops at the first refusal, so message describes that option and the later ones are
  // not read. These options are read without asking has(), so the defaults in DemoSettings stand
  // as long as the readers leave out alone for an absent option; blockSize's default 0 even lies
  // outside its accepted 3 to 999.
  if (!readInt(options, "frames", 1, kMaxFrames, out.frames, message) ||
      !readInt(options, "threshold", 0, 255, out.threshold, message) ||
      !readInt(options, "block-size", 3, 999, out.blockSize, message) ||
      !readInt(options, "method", 0, 1, out.method, message) ||
      !readInt(options, "annotated", 0, kMaxAnnotated, out.annotatedFrames, message) ||
      !readDouble(options, "constant", -255.0, 255.0, out.constant, message) ||
      !readDouble(options, "marker-width", 0.001, 1e6, out.markerWidth, message) ||
      !readDouble(options, "min-confidence", 0.0, 1.0, out.minConfidence, message)) {
    return false;
  }
  // The has() test is needed because the default 0 is even and means that the library's size is
  // picked. Given explicitly, 10 is refused and 11 accepted.
  if (options.has("block-size") && out.blockSize % 2 == 0) {
    message = "--block-size must be odd";
    return false;
  }
  if (options.has("path")) {
    const std::string path = options.value("path");
    if (path == "adaptive") {
      out.path = DetectPath::kAdaptive;
    } else if (path == "fixed") {
      out.path = DetectPath::kFixed;
    } else {
      message = "--path must be adaptive or fixed";
      return false;
    }
  }
  if (options.has("tracking")) {
    const std::string tracking = options.value("tracking");
    const auto named = std::find(kTrackingModeNames.begin(), kTrackingModeNames.end(), tracking);
    // The default list already holds the exact mode, so without clearing it a request for one
    // other mode would run exact as well.
    out.trackingModes.clear();
    if (tracking == "both") {
      for (int mode = 0; mode < TOBREL_TRACKING_MODE_COUNT; ++mode) out.trackingModes.push_back(mode);
    } else if (named != kTrackingModeNames.end()) {
      // A name's position in the table is its mode number, so reordering the table would select
      // the wrong mode.
      out.trackingModes.push_back(static_cast<int>(named - kTrackingModeNames.begin()));
    } else {
      message = "--tracking must be " + trackingChoices();
      return false;
    }
  }
  out.outDir = options.value("out", out.outDir);
  out.dataDir = options.value("data-dir");
  out.cameraFile = options.value("camera-file");
  out.truthFile = options.value("truth");
  for (const std::string& list : options.values("pattern")) {
    std::size_t start = 0;
    // Splits one --pattern value at its commas and drops empty pieces. For "a.patt,,b.patt" (14
    // characters) the commas are found at 6 and 7, giving "a.patt", nothing, then "b.patt". With
    // no comma left, min() replaces npos with the length, so start becomes 15 and the loop ends.
    while (start <= list.size()) {
      const std::size_t comma = std::min(list.find(',', start), list.size());
      if (comma > start) out.patterns.push_back(list.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // Board values are taken as they come, without the comma splitting that patterns get, so several
  // boards need the option repeated.
  out.boards = options.values("board");
  out.forceScene = options.has("scene");
  out.listOnly = options.has("list");
  out.verbose = options.has("verbose");
  out.show = options.has("show");
  return true;
}

}  // namespace demo
