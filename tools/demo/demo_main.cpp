// tobrel-demo: a host's typical session through the UnityTobrel exports, as a
// Unity script runs it, on a camera or on the virtual marker-scene camera.
//
// The run in stages: check the files, open a camera, select its mode, start
// streaming and tracking, track the frames (tracking_loop.h), tear down,
// compare with the scene's truth and write the outputs (demo_outputs.h).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "markers/camera_param.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "plugin/UnityTobrel.h"
#include "sim/scene_assets.h"
#include "sim/scene_truth.h"
#include "tools/camera_files/camera_file.h"
#include "tools/cli/tool_report.h"
#include "tools/demo/demo_outputs.h"
#include "tools/demo/demo_settings.h"
#include "tools/demo/evaluation.h"
#include "tools/demo/frame_record.h"
#include "tools/demo/host_session.h"
#include "tools/demo/live_view.h"
#include "tools/demo/tracking_loop.h"
#include "tools/printing/pattern_io.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSceneCameraName = "tobrel scene";
constexpr const char* kVirtualCamerasVariable = "TOBREL_VIRTUAL_CAMERAS";
constexpr int kPreferredWidth = 640;
constexpr int kPreferredHeight = 480;
constexpr double kFirstFrameTimeout = 10.0;  // seconds
constexpr double kAspectTolerance = 0.01;    // share of the height

// The usage text is demoUsage(), printed by main() itself.
constexpr tools::ToolReport kReport{"tobrel-demo", nullptr};

// A launch-description value in double quotes; false for text that cannot
// be carried (the entry separators and quotes).
bool quoteForLaunch(const std::string& text, std::string& out) {
  if (text.find_first_of("|;\"") != std::string::npos) return false;
  out = "\"" + text + "\"";
  return true;
}

struct SceneCamera {
  bool added = false;
  std::string truthFile;  // what the camera writes: a temporary beside truthTarget
  fs::path truthTarget;   // scene-truth.txt, replaced only by a whole truth
};

// Names the virtual marker-scene camera in TOBREL_VIRTUAL_CAMERAS, with its
// truth written into the output folder: into a temporary file, which
// replaces scene-truth.txt once the run is over and its truth whole (see
// publishTruth), as the other outputs do.
bool addSceneCamera(const fs::path& outDir, const fs::path& dataDir, const std::string& boardFile, SceneCamera& scene,
                    std::string& error) {
  scene.truthTarget = fs::absolute(outDir / "scene-truth.txt");
  const std::string truth =
      platform::launchPath(fs::absolute(outDir / (".scene-truth.txt.tmp-" + std::to_string(platform::processId()))));
  std::string quotedTruth;
  std::string quotedData;
  if (!quoteForLaunch(truth, quotedTruth) || !quoteForLaunch(platform::launchPath(fs::absolute(dataDir)), quotedData)) {
    error = "the output and data folders must not contain | ; or \" for the virtual camera";
    return false;
  }
  std::string quotedBoard;
  if (!boardFile.empty() &&
      !quoteForLaunch(platform::launchPath(fs::absolute(platform::pathFromUtf8(boardFile))), quotedBoard)) {
    error = "the board file's path must not contain | ; or \" for the virtual camera";
    return false;
  }
  const std::string entry = std::string(kSceneCameraName) + "|tobrelscenesrc truth-file=" + quotedTruth +
                            " data-dir=" + quotedData + (quotedBoard.empty() ? "" : " board-file=" + quotedBoard) +
                            "|640x480@30,320x240@30,1280x720@30";
  if (!platform::setEnvironmentVariable(kVirtualCamerasVariable, entry)) {
    error = "cannot set " + std::string(kVirtualCamerasVariable);
    return false;
  }
  scene.added = true;
  scene.truthFile = truth;
  return true;
}

int chooseMode(const std::vector<ModeData>& modes) {
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].width == kPreferredWidth && modes[i].height == kPreferredHeight) return static_cast<int>(i);
  }
  return 0;
}

// The run's files, checked before any camera is touched.
struct DemoInputs {
  fs::path dataDir;
  fs::path outDir;
  std::string cameraFile;
  std::vector<std::string> patterns;
  std::vector<sim::SceneBoard> boards;  // as the board files give them
  markers::CameraParam camera;
};

// A missing or unreadable file, or an output folder that cannot be written,
// gives the refusal's message.
std::optional<std::string> checkInputs(const DemoSettings& settings, DemoInputs& inputs) {
  inputs.dataDir = sim::findDataDir(settings.dataDir);
  sim::SceneFiles files = sim::sceneFiles(inputs.dataDir, settings.cameraFile, settings.patterns);
  inputs.cameraFile = std::move(files.cameraFile);
  inputs.patterns = std::move(files.patternFiles);
  std::error_code fileError;
  if (!fs::is_regular_file(inputs.cameraFile, fileError)) {
    return "camera file missing: " + inputs.cameraFile +
           (settings.cameraFile.empty() ? " (give --camera-file, --data-dir or TOBREL_DATA_DIR)" : "");
  }
  if (std::string reason; !tools::readCameraFile(inputs.cameraFile, inputs.camera, reason)) {
    return "camera file unreadable: " + reason;
  }
  for (const std::string& pattern : inputs.patterns) {
    if (!fs::is_regular_file(pattern, fileError)) return "pattern file missing: " + pattern;
    tools::Orientations values{};
    std::string error;
    if (!tools::readPatternValues(pattern, values, error)) return "pattern unreadable: " + error;
  }
  for (const std::string& board : settings.boards) {
    sim::SceneBoard read;
    if (const sim::SceneFailure failure = sim::loadSceneBoard(board, read); failure.failed()) {
      return "board unreadable: " + sim::describeSceneFailure(failure);
    }
    inputs.boards.push_back(std::move(read));
  }
  inputs.outDir = settings.outDir;
  fs::create_directories(inputs.outDir, fileError);
  if (fileError) return "cannot make the output folder " + inputs.outDir.string() + ": " + fileError.message();
  // The scene camera writes its truth there too; find out now rather than by a silent camera.
  const fs::path probe = inputs.outDir / ".tobrel-demo-write-test";
  const bool writable = static_cast<bool>(std::ofstream(probe));
  fs::remove(probe, fileError);
  if (!writable) return "cannot write into the output folder " + inputs.outDir.string();
  return std::nullopt;
}

// The camera in use: a system camera, else the virtual marker-scene camera.
struct OpenCamera {
  SceneCamera scene;
  std::vector<std::string> devices;
  int device = 0;
  std::vector<ModeData> modes;
};

// init (adding the scene camera when asked to or when there is no camera),
// lists the cameras, connects one and lists its modes.
std::optional<std::string> openCamera(const DemoSettings& settings, const DemoInputs& inputs, HostSession& host,
                                      OpenCamera& camera) {
  std::string error;
  const std::optional<std::string> virtualCameras = platform::environmentVariable(kVirtualCamerasVariable);
  const std::string shownBoard = settings.boards.empty() ? std::string() : settings.boards.front();
  if (settings.forceScene) {
    if (!addSceneCamera(inputs.outDir, inputs.dataDir, shownBoard, camera.scene, error)) return error;
    if (!host.init()) return "init failed: the virtual scene camera could not start";
  } else if (!host.init()) {
    if (virtualCameras && !virtualCameras->empty()) {
      return "no camera: init found no system camera and no usable entry in TOBREL_VIRTUAL_CAMERAS";
    }
    std::printf("No camera attached: using the virtual marker-scene camera.\n");
    if (!addSceneCamera(inputs.outDir, inputs.dataDir, shownBoard, camera.scene, error)) return error;
    if (!host.init()) return "no camera: init failed also with the virtual scene camera";
  }

  camera.devices = host.devices();
  const std::vector<std::string>& devices = camera.devices;
  if (devices.empty()) return "no camera: the device list is empty";
  std::printf("Cameras:\n");
  for (std::size_t i = 0; i < devices.size(); ++i) std::printf("  %zu: %s\n", i, devices[i].c_str());
  camera.device = settings.device.value_or(0);
  if (!settings.device && camera.scene.added) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i] == kSceneCameraName) camera.device = static_cast<int>(i);
    }
  }
  if (camera.device >= static_cast<int>(devices.size())) {
    return "no camera " + std::to_string(camera.device) + ": there are " + std::to_string(devices.size());
  }
  int size[2] = {0, 0};
  if (!host.connect(camera.device, size)) return "cannot connect camera " + std::to_string(camera.device);
  camera.modes = host.modes();
  std::printf("Modes of %s:\n", devices[camera.device].c_str());
  for (std::size_t i = 0; i < camera.modes.size(); ++i) std::printf("  %zu: %s\n", i, camera.modes[i].text.c_str());
  return std::nullopt;
}

// The mode applied and the frame size it gave.
struct SelectedMode {
  int mode = 0;
  int width = 0;
  int height = 0;
};

std::optional<std::string> selectMode(const DemoSettings& settings, const OpenCamera& camera, HostSession& host,
                                      SelectedMode& selected) {
  const std::vector<ModeData>& modes = camera.modes;
  if (modes.empty()) return "the camera offers no modes";
  selected.mode = settings.mode.value_or(chooseMode(modes));
  if (selected.mode >= static_cast<int>(modes.size())) {
    return "no mode " + std::to_string(selected.mode) + ": the camera has " + std::to_string(modes.size());
  }
  int size[2] = {0, 0};
  if (!host.setMode(selected.mode, size)) return "the camera refused mode " + std::to_string(selected.mode);
  selected.width = size[0];
  selected.height = size[1];
  std::printf("Using %s, mode %d: %s\n", camera.devices[camera.device].c_str(), selected.mode,
              modes[selected.mode].text.c_str());
  return std::nullopt;
}

// The tracker scales a camera file to the frame by the width ratio alone: a
// file made for another aspect ratio puts the principal point off and
// stretches the poses.
void warnOnAspectRatio(const DemoInputs& inputs, const SelectedMode& mode) {
  const markers::CameraParam& camera = inputs.camera;
  if (camera.ysize == 0) return;  // no height stored: no aspect ratio to compare
  const double scaledHeight = static_cast<double>(camera.ysize) * mode.width / camera.xsize;
  if (std::abs(scaledHeight - mode.height) <= kAspectTolerance * mode.height) return;
  const double centreOff = std::abs(camera.mat[1][2] * mode.width / camera.xsize - (mode.height - 1) / 2.0);
  std::fprintf(stderr,
               "tobrel-demo: warning: the camera file is for %d x %d, the mode is %d x %d: another aspect ratio, "
               "so its principal point lands %.0f px off the frame's middle; use a camera file made for %d x %d\n",
               camera.xsize, camera.ysize, mode.width, mode.height, centreOff, mode.width, mode.height);
}

// Streams (colour for the adaptive path, grey of the working size for the
// fixed one), waits for the first frame, sets the tracker up and loads the
// patterns; `description` names the detection call.
std::optional<std::string> startTracking(const DemoSettings& settings, const DemoInputs& inputs,
                                         const SelectedMode& mode, HostSession& host, const FrameReader& reader,
                                         Detection& detection, std::string& description) {
  detection.colour = settings.path == DetectPath::kAdaptive;
  if (!host.startStream(detection.colour)) return "the camera refused to stream";
  if (!waitUntil(kFirstFrameTimeout, [&] { return reader.hasFrame(); })) {
    return "the camera delivered no frame within 10 seconds";
  }
  if (!host.setUpTracker(inputs.cameraFile, mode.width, mode.height)) {
    return "the tracker refused the camera file " + inputs.cameraFile + " for " + std::to_string(mode.width) + "x" +
           std::to_string(mode.height);
  }
  for (const std::string& pattern : inputs.patterns) {
    if (!host.loadPattern(pattern)) {
      return "pattern unreadable: the tracker refused " + pattern + " (it holds at most 50 patterns)";
    }
  }
  detection.patternCount = static_cast<int>(inputs.patterns.size());
  for (const std::string& board : settings.boards) {
    if (tobrelLoadBoard(board.c_str()) < 0) return "board unreadable: the tracker refused " + board;
  }
  detection.boardCount = static_cast<int>(settings.boards.size());
  detection.blockSize = settings.blockSize > 0 ? settings.blockSize : defaultBlockSize(mode.width);
  char text[128];
  if (detection.colour) {
    std::snprintf(text, sizeof text, "detectPatternsUsingAdaptiveThreshold(%d, %g, %d, false)", detection.blockSize,
                  settings.constant, settings.method);
  } else {
    std::snprintf(text, sizeof text, "detectPatterns(%d)", settings.threshold);
  }
  description = text;
  std::printf("Tracking %zu patterns with %s, marker width %g mm.\n", inputs.patterns.size(), text,
              settings.markerWidth);
  return std::nullopt;
}

// The scene's truth, when the run used a scene camera or was given one;
// the file read, or empty.
std::string readTruth(const DemoSettings& settings, const SceneCamera& scene, sim::SceneTruth& truth, bool& truthUsed) {
  const std::string truthFile = !settings.truthFile.empty() ? settings.truthFile : scene.truthFile;
  truthUsed = false;
  if (!truthFile.empty()) {
    const sim::SceneFailure failure = sim::readSceneTruth(truthFile, truth);
    truthUsed = !failure.failed();
    if (!truthUsed) {
      std::fprintf(stderr, "tobrel-demo: no comparison with the truth: %s\n",
                   sim::describeSceneFailure(failure).c_str());
    }
  }
  return truthFile;
}

// The scene camera's truth replaces scene-truth.txt when it holds frames
// (the camera empties it when a write fails, a full disk); otherwise the
// old file stays. The file that now holds the run's truth, or empty.
std::string publishTruth(const SceneCamera& scene, const sim::SceneTruth& truth, bool truthRead) {
  if (!scene.added) return {};
  const fs::path written = platform::pathFromUtf8(scene.truthFile);
  std::error_code error;
  if (truthRead && !truth.frames.empty()) {
    fs::rename(written, scene.truthTarget, error);
    if (!error) return platform::launchPath(scene.truthTarget);
    std::fprintf(stderr, "tobrel-demo: cannot write %s: %s\n", scene.truthTarget.string().c_str(),
                 error.message().c_str());
  } else {
    std::fprintf(stderr, "tobrel-demo: the scene camera's truth was not written whole; %s is left as it was\n",
                 scene.truthTarget.string().c_str());
  }
  fs::remove(written, error);
  return {};
}

int runDemo(const DemoSettings& settings) {
  DemoInputs inputs;
  if (const auto refusal = checkInputs(settings, inputs)) return kReport.refuse(*refusal);

  LiveView view;
  if (std::string error; settings.show && !view.open(error)) return kReport.refuse(error);

  HostSession host;
  OpenCamera camera;
  if (const auto refusal = openCamera(settings, inputs, host, camera)) return kReport.refuse(*refusal);
  if (settings.listOnly) return 0;
  SelectedMode mode;
  if (const auto refusal = selectMode(settings, camera, host, mode)) return kReport.refuse(*refusal);
  warnOnAspectRatio(inputs, mode);

  const FrameReader reader(mode.width, mode.height);
  Detection detection;
  std::string description;
  if (const auto refusal = startTracking(settings, inputs, mode, host, reader, detection, description))
    return kReport.refuse(*refusal);
  const int rate = camera.modes[mode.mode].rate;
  detection.rate = rate > 0 ? rate : 30.0;
  const markers::CameraParam workCamera = markers::changeCameraSize(inputs.camera, mode.width, mode.height);
  std::vector<std::string> names;
  for (const std::string& pattern : inputs.patterns) names.push_back(fs::path(pattern).filename().string());
  FrameViewer viewer;
  if (settings.show) {
    view.setUp({workCamera, settings.markerWidth, names, detection.colour, settings.threshold});
    viewer = [&view, last = Clock::now()](const FrameRecord& record, const cv::Mat& rgb) mutable {
      const double seconds = std::chrono::duration<double>(Clock::now() - last).count();
      last = Clock::now();
      return view.show(rgb, record, seconds > 0.0 ? 1.0 / seconds : 0.0);
    };
  }
  // Each tracking mode asked for, one after the other on the same frames:
  // the stream starts again for each, so that the scene camera or a clip
  // plays the same frames to both (a live camera shows what it sees then).
  std::vector<std::pair<std::string, TrackedFrames>> runs;
  for (const int code : settings.trackingModes) {
    const std::string name = kTrackingModeNames[code];
    if (!tobrelSetTrackingMode(code)) return kReport.refuse("the library refused the " + name + " tracking mode");
    if (!runs.empty()) {
      if (!host.restartStream() || !waitUntil(kFirstFrameTimeout, [&] { return reader.hasFrame(); })) {
        return kReport.refuse("the camera did not stream again for the " + name + " tracking mode");
      }
    }
    if (settings.trackingModes.size() > 1) std::printf("Tracking mode %s:\n", name.c_str());
    runs.emplace_back(name, trackFrames(settings, detection, reader, viewer));
  }

  host.teardown();
  std::printf("Teardown: cleanupARToolkit, stopVideoStream, disconnectFromDevice, release.\n");

  sim::SceneTruth truth;
  bool truthUsed = false;
  std::string truthFile = readTruth(settings, camera.scene, truth, truthUsed);
  if (settings.truthFile.empty()) {
    truthFile = publishTruth(camera.scene, truth, truthUsed);
  } else {
    sim::SceneTruth written;
    publishTruth(camera.scene, written, !sim::readSceneTruth(camera.scene.truthFile, written).failed());
  }
  RunDescription run;
  run.device = camera.devices[camera.device];
  run.mode = camera.modes[mode.mode].text;
  run.path = detection.colour ? "adaptive" : "fixed";
  run.detection = description;
  run.width = mode.width;
  run.height = mode.height;
  run.markerWidth = settings.markerWidth;
  run.truthUsed = truthUsed;
  run.truthFile = truthFile;
  // The scene camera the demo added shows the first board instead of markers.
  run.truthIsBoard = camera.scene.added && settings.truthFile.empty() && !settings.boards.empty();
  std::vector<RunBoard> boards;
  for (std::size_t b = 0; b < settings.boards.size(); ++b) boards.push_back({settings.boards[b], &inputs.boards[b]});
  int totalFound = 0, foundVisible = 0;
  for (const auto& [name, tracked] : runs) {
    // With both modes each keeps its outputs in a folder of its own.
    const fs::path folder = runs.size() > 1 ? inputs.outDir / name : inputs.outDir;
    std::error_code folderError;
    fs::create_directories(folder, folderError);
    if (folderError) return kReport.refuse("cannot make the output folder " + folder.string());
    run.tracking = name;
    run.seconds = tracked.seconds;
    const Summary summary =
        summarise(run, inputs.patterns, boards, tracked.records, truthUsed ? &truth : nullptr, workCamera);
    const int written =
        writeAnnotatedFrames(folder, tracked, truthUsed ? &truth : nullptr, workCamera, settings.markerWidth, names);
    const bool thresholdWritten =
        writeThresholdPicture(folder / "threshold.png", tracked, settings, mode.width, mode.height);
    std::string error;
    if (!writeSummary(folder.string(), summary, error) ||
        !writeResults(folder / "results.csv", tracked.records, error)) {
      return kReport.refuse(error);
    }
    std::printf("\n%s", formatSummary(summary).c_str());
    std::printf("\nWrote %d annotated frame(s)%s, summary.json, summary.txt and results.csv to %s\n", written,
                thresholdWritten ? ", threshold.png" : "", folder.string().c_str());
    totalFound += tracked.totalFound;
    foundVisible += summary.foundVisible();
  }
  if (!camera.scene.added && foundVisible == 0 && totalFound == 0) {
    std::printf("No markers seen: print data/patterns/*.png (see README), or run with --scene.\n");
  }
  return 0;
}

}  // namespace
}  // namespace demo

int main(int argc, char** argv) {
  try {
    demo::DemoSettings settings;
    std::string message;
    bool help = false;
    if (!demo::parseDemoSettings(argc, argv, settings, message, help)) {
      if (help) {
        std::fputs(message.c_str(), stdout);
        return 0;
      }
      std::fprintf(stderr, "tobrel-demo: %s\n\n%s", message.c_str(), demo::demoUsage().c_str());
      return tools::kUsageError;
    }
    return demo::runDemo(settings);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tobrel-demo: unexpected failure: %s\n", e.what());
    return tools::kRefused;
  }
}
