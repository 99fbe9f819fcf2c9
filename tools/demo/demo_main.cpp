// tobrel-demo: a host's typical session through the UnityTobrel exports, as a
// Unity script runs it, on a camera or on the virtual marker-scene camera.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "markers/camera_param.h"
#include "plugin/UnityTobrel.h"
#include "sim/scene_assets.h"
#include "tools/demo/annotate.h"
#include "tools/demo/demo_settings.h"
#include "tools/demo/evaluation.h"
#include "tools/demo/frame_record.h"
#include "tools/demo/host_session.h"
#include "tools/support/pattern_io.h"
#include "tools/support/scene_truth.h"
#include "tools/support/tool_report.h"

namespace demo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSceneCameraName = "tobrel scene";
constexpr const char* kVirtualCamerasVariable = "TOBREL_VIRTUAL_CAMERAS";
constexpr int kPreferredWidth = 640;
constexpr int kPreferredHeight = 480;
constexpr double kFirstFrameTimeout = 10.0;  // seconds
constexpr double kNextFrameTimeout = 5.0;    // seconds without a new frame end the run
constexpr int kMaxResultsPerPattern = 8;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
  std::string truthFile;
};

// Names the virtual marker-scene camera in TOBREL_VIRTUAL_CAMERAS, with its
// truth written into the output folder.
bool addSceneCamera(const fs::path& outDir, const fs::path& dataDir, SceneCamera& scene, std::string& error) {
  const std::string truth = fs::absolute(outDir / "scene-truth.txt").string();
  std::string quotedTruth;
  std::string quotedData;
  if (!quoteForLaunch(truth, quotedTruth) || !quoteForLaunch(fs::absolute(dataDir).string(), quotedData)) {
    error = "the output and data folders must not contain | ; or \" for the virtual camera";
    return false;
  }
  const std::string entry = std::string(kSceneCameraName) + "|tobrelscenesrc truth-file=" + quotedTruth +
                            " data-dir=" + quotedData + "|640x480@30,320x240@30,1280x720@30";
  setenv(kVirtualCamerasVariable, entry.c_str(), 1);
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

bool waitUntil(double seconds, const auto& ready) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// -1 for a frame without a stamp.
long long stampValue(const std::optional<std::uint32_t>& stamp) { return stamp ? static_cast<long long>(*stamp) : -1; }

// Unturns the half-turned threshold view into an upright grey picture.
cv::Mat thresholdPicture(const std::vector<float>& colours, int width, int height) {
  cv::Mat grey(height, width, CV_8UC1);
  const std::size_t n = static_cast<std::size_t>(width) * height;
  for (std::size_t k = 0; k < n; ++k) {
    const float value = colours[4 * (n - 1 - k)];
    grey.at<std::uint8_t>(static_cast<int>(k / width), static_cast<int>(k % width)) =
        static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
  }
  return grey;
}

// Every result as the host received it, one line per frame and pattern.
bool writeResults(const fs::path& path, const std::vector<FrameRecord>& records) {
  std::FILE* file = std::fopen(path.string().c_str(), "w");
  if (!file) return false;
  std::fprintf(file,
               "frame,scene_frame,pattern,confidence,position_x,position_y,position_z,"
               "rotation_x,rotation_y,rotation_z,rotation_w,centre_x,centre_y,"
               "corner0_x,corner0_y,corner1_x,corner1_y,corner2_x,corner2_y,corner3_x,corner3_y\n");
  for (const FrameRecord& record : records) {
    for (const MarkerResult& r : record.results) {
      std::fprintf(file, "%d,%lld,%d,%.6f", record.index, stampValue(record.stamp), r.pattern, r.confidence);
      for (const float v : r.position) std::fprintf(file, ",%.6g", v);
      for (const float v : r.rotation) std::fprintf(file, ",%.6g", v);
      for (const float v : r.centre) std::fprintf(file, ",%.6g", v);
      for (const float v : r.corners) std::fprintf(file, ",%.6g", v);
      std::fprintf(file, "\n");
    }
  }
  return std::fclose(file) == 0;
}

bool writePicture(const fs::path& path, const cv::Mat& picture) {
  try {
    return cv::imwrite(path.string(), picture);
  } catch (const cv::Exception&) {
    return false;
  }
}

int runDemo(const DemoSettings& settings) {
  // Files first: a missing or unreadable file is refused before any camera is touched.
  const fs::path dataDir = sim::findDataDir(settings.dataDir);
  const sim::SceneFiles files = sim::sceneFiles(dataDir, settings.cameraFile, settings.patterns);
  const std::string& cameraFile = files.cameraFile;
  const std::vector<std::string>& patterns = files.patternFiles;
  std::error_code fileError;
  if (!fs::is_regular_file(cameraFile, fileError)) {
    return kReport.refuse("camera file missing: " + cameraFile +
                  (settings.cameraFile.empty() ? " (give --camera-file, --data-dir or TOBREL_DATA_DIR)" : ""));
  }
  markers::CameraParam camera;
  if (markers::loadCameraParam(cameraFile, camera) != 0) {
    return kReport.refuse("camera file unreadable: " + cameraFile + " is not a camera parameter file");
  }
  for (const std::string& pattern : patterns) {
    if (!fs::is_regular_file(pattern, fileError)) return kReport.refuse("pattern file missing: " + pattern);
    tools::Orientations values{};
    std::string error;
    if (!tools::readPatternValues(pattern, values, error)) return kReport.refuse("pattern unreadable: " + error);
  }
  const fs::path outDir = settings.outDir;
  fs::create_directories(outDir, fileError);
  if (fileError) return kReport.refuse("cannot make the output folder " + outDir.string() + ": " + fileError.message());
  {
    // The scene camera writes its truth there too; find out now rather than by a silent camera.
    const fs::path probe = outDir / ".tobrel-demo-write-test";
    const bool writable = static_cast<bool>(std::ofstream(probe));
    fs::remove(probe, fileError);
    if (!writable) return kReport.refuse("cannot write into the output folder " + outDir.string());
  }

  // The camera: a system camera, else the virtual marker-scene camera.
  SceneCamera scene;
  HostSession host;
  std::string error;
  const char* virtualCameras = std::getenv(kVirtualCamerasVariable);
  if (settings.forceScene) {
    if (!addSceneCamera(outDir, dataDir, scene, error)) return kReport.refuse(error);
    if (!host.init()) return kReport.refuse("init failed: the virtual scene camera could not start");
  } else if (!host.init()) {
    if (virtualCameras && *virtualCameras) {
      return kReport.refuse("no camera: init found no system camera and no usable entry in TOBREL_VIRTUAL_CAMERAS");
    }
    std::printf("No camera attached: using the virtual marker-scene camera.\n");
    if (!addSceneCamera(outDir, dataDir, scene, error)) return kReport.refuse(error);
    if (!host.init()) return kReport.refuse("no camera: init failed also with the virtual scene camera");
  }

  const std::vector<std::string> devices = host.devices();
  if (devices.empty()) return kReport.refuse("no camera: the device list is empty");
  std::printf("Cameras:\n");
  for (std::size_t i = 0; i < devices.size(); ++i) std::printf("  %zu: %s\n", i, devices[i].c_str());
  int device = settings.device.value_or(0);
  if (!settings.device && scene.added) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i] == kSceneCameraName) device = static_cast<int>(i);
    }
  }
  if (device >= static_cast<int>(devices.size())) {
    return kReport.refuse("no camera " + std::to_string(device) + ": there are " + std::to_string(devices.size()));
  }
  int size[2] = {0, 0};
  if (!host.connect(device, size)) return kReport.refuse("cannot connect camera " + std::to_string(device));
  const std::vector<ModeData> modes = host.modes();
  std::printf("Modes of %s:\n", devices[device].c_str());
  for (std::size_t i = 0; i < modes.size(); ++i) std::printf("  %zu: %s\n", i, modes[i].text.c_str());
  if (settings.listOnly) return 0;
  if (modes.empty()) return kReport.refuse("the camera offers no modes");
  const int mode = settings.mode.value_or(chooseMode(modes));
  if (mode >= static_cast<int>(modes.size())) {
    return kReport.refuse("no mode " + std::to_string(mode) + ": the camera has " + std::to_string(modes.size()));
  }
  if (!host.setMode(mode, size)) return kReport.refuse("the camera refused mode " + std::to_string(mode));
  const int width = size[0];
  const int height = size[1];
  std::printf("Using %s, mode %d: %s\n", devices[device].c_str(), mode, modes[mode].text.c_str());

  // Streaming: colour for the adaptive path, grey (of the working size) for the fixed one.
  const bool colour = settings.path == DetectPath::kAdaptive;
  if (!host.startStream(colour)) return kReport.refuse("the camera refused to stream");
  FrameReader reader(width, height);
  if (!waitUntil(kFirstFrameTimeout, [&] { return reader.hasFrame(); })) {
    return kReport.refuse("the camera delivered no frame within 10 seconds");
  }
  if (!host.setUpTracker(cameraFile, width, height)) {
    return kReport.refuse("the tracker refused the camera file " + cameraFile + " for " + std::to_string(width) + "x" +
                  std::to_string(height));
  }
  for (const std::string& pattern : patterns) {
    if (!host.loadPattern(pattern)) {
      return kReport.refuse("pattern unreadable: the tracker refused " + pattern + " (it holds at most 50 patterns)");
    }
  }
  const markers::CameraParam workCamera = markers::changeCameraSize(camera, width, height);

  const int blockSize = settings.blockSize > 0 ? settings.blockSize : ((width / 8) | 1);
  char detection[128];
  if (colour) {
    std::snprintf(detection, sizeof detection, "detectPatternsUsingAdaptiveThreshold(%d, %g, %d, false)",
                  blockSize, settings.constant, settings.method);
  } else {
    std::snprintf(detection, sizeof detection, "detectPatterns(%d)", settings.threshold);
  }
  std::printf("Tracking %zu patterns with %s, marker width %g mm.\n", patterns.size(), detection,
              settings.markerWidth);

  // Frames picked for annotation, evenly spread over the run.
  std::vector<int> annotateAt;
  for (int i = 0; i < settings.annotatedFrames; ++i) {
    annotateAt.push_back(static_cast<int>((2 * i + 1) * static_cast<long>(settings.frames) /
                                          (2 * settings.annotatedFrames)));
  }
  const int thresholdAt = settings.frames / 2;
  std::vector<std::pair<FrameRecord, cv::Mat>> kept;
  std::vector<FrameRecord> records;
  records.reserve(settings.frames);
  std::vector<float> colours;
  std::vector<float> thresholdColours;
  const bool stamped = reader.stamp().has_value();
  const double rate = modes[mode].rate > 0 ? modes[mode].rate : 30.0;
  const bool liveLine = isatty(fileno(stdout)) && !settings.verbose;
  std::optional<std::uint32_t> lastStamp;
  auto lastFrameAt = Clock::now();
  const auto loopStart = Clock::now();
  int totalFound = 0;

  for (int index = 0; index < settings.frames; ++index) {
    FrameRecord record;
    record.index = index;
    // Wait for a frame not processed yet: by its stamp, or by the mode's rate.
    auto start = Clock::now();
    if (stamped) {
      if (!waitUntil(kNextFrameTimeout, [&] {
            const auto now = reader.stamp();
            return now && now != lastStamp;
          })) {
        std::fprintf(stderr, "tobrel-demo: no new frame for 5 seconds; stopping after %d frames\n", index);
        break;
      }
    } else {
      std::this_thread::sleep_until(lastFrameAt + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(1.0 / rate)));
    }
    lastFrameAt = Clock::now();
    record.times.wait = millisecondsSince(start);
    const long long stampBefore = stamped ? stampValue(reader.stamp()) : -1;

    start = Clock::now();
    record.detected = colour ? detectPatternsUsingAdaptiveThreshold(blockSize, static_cast<float>(settings.constant),
                                                                     settings.method, false)
                             : detectPatterns(settings.threshold);
    record.times.detect = millisecondsSince(start);

    start = Clock::now();
    for (int id = 0; id < static_cast<int>(patterns.size()); ++id) {
      double confidences[kMaxResultsPerPattern];
      float positions[3 * kMaxResultsPerPattern];
      float rotations[4 * kMaxResultsPerPattern];
      float centres[2 * kMaxResultsPerPattern];
      float corners[8 * kMaxResultsPerPattern];
      const int count = getDetectionResultsByID(id, settings.minConfidence, kMaxResultsPerPattern,
                                                static_cast<float>(settings.markerWidth), 0, confidences,
                                                positions, rotations, centres, corners);
      // Every printed copy of a pattern gives a result; the detector lists
      // this frame's markers before those it carries over from earlier ones.
      for (int k = 0; k < count; ++k) {
        MarkerResult result;
        result.pattern = id;
        result.confidence = confidences[k];
        std::copy(positions + 3 * k, positions + 3 * k + 3, result.position);
        std::copy(rotations + 4 * k, rotations + 4 * k + 4, result.rotation);
        std::copy(centres + 2 * k, centres + 2 * k + 2, result.centre);
        std::copy(corners + 8 * k, corners + 8 * k + 8, result.corners);
        record.results.push_back(result);
      }
    }
    record.times.results = millisecondsSince(start);

    cv::Mat picture;
    const bool keep = std::find(annotateAt.begin(), annotateAt.end(), index) != annotateAt.end();
    if (colour) {
      start = Clock::now();
      reader.fillColours(colours);
      record.times.fill = millisecondsSince(start);
      if (stamped) {
        picture = reader.pictureFromColours(colours);
        record.stamp = FrameReader::stampOfPicture(picture);
        record.sameFrame = stampBefore >= 0 && stampValue(record.stamp) == stampBefore;
      }
      if (keep && picture.empty()) picture = reader.pictureFromColours(colours);
      if (index == thresholdAt) {
        thresholdColours.assign(static_cast<std::size_t>(width) * height * 4, 0.0f);
        if (!drawAdaptiveThresholdImage(thresholdColours.data())) thresholdColours.clear();
      }
    } else {
      if (keep) picture = reader.pictureFromPixels();
      record.stamp = stamped ? reader.stamp() : std::nullopt;
      record.sameFrame = stampBefore >= 0 && stampValue(record.stamp) == stampBefore;
    }
    if (record.stamp) lastStamp = record.stamp;
    totalFound += static_cast<int>(record.results.size());
    if (keep) kept.emplace_back(record, picture);

    if (settings.verbose) {
      std::printf("frame %d%s: %d square(s), %zu pattern(s) found, detect %.2f ms\n", index,
                  record.stamp ? (" (scene " + std::to_string(*record.stamp) + ")").c_str() : "", record.detected,
                  record.results.size(), record.times.detect);
    } else if (liveLine) {
      std::printf("\rframe %d/%d  markers now %zu  found so far %d  detect %.2f ms   ", index + 1, settings.frames,
                  record.results.size(), totalFound, record.times.detect);
      std::fflush(stdout);
    } else if ((index + 1) % static_cast<int>(rate) == 0 || index + 1 == settings.frames) {
      std::printf("frame %d/%d: %zu marker(s) found, %d so far\n", index + 1, settings.frames,
                  record.results.size(), totalFound);
    }
    records.push_back(std::move(record));
  }
  if (liveLine) std::printf("\n");
  const double seconds = millisecondsSince(loopStart) / 1000.0;

  host.teardown();
  std::printf("Teardown: cleanupARToolkit, stopVideoStream, disconnectFromDevice, release.\n");

  // The scene's truth, when the run used a scene camera.
  tools::SceneTruth truth;
  const std::string truthFile = !settings.truthFile.empty() ? settings.truthFile : scene.truthFile;
  bool truthUsed = false;
  if (!truthFile.empty()) {
    truthUsed = tools::readSceneTruth(truthFile, truth, error);
    if (!truthUsed) std::fprintf(stderr, "tobrel-demo: no comparison with the truth: %s\n", error.c_str());
  }

  RunDescription run;
  run.device = devices[device];
  run.mode = modes[mode].text;
  run.path = colour ? "adaptive" : "fixed";
  run.detection = detection;
  run.width = width;
  run.height = height;
  run.markerWidth = settings.markerWidth;
  run.seconds = seconds;
  run.truthUsed = truthUsed;
  run.truthFile = truthFile;
  const Summary summary = summarise(run, patterns, records, truthUsed ? &truth : nullptr, workCamera);

  std::vector<std::string> names;
  for (const std::string& pattern : patterns) names.push_back(fs::path(pattern).stem().string());
  int written = 0;
  for (const auto& [record, picture] : kept) {
    if (picture.empty()) continue;
    const std::vector<tools::TruthMarker>* frameTruth = nullptr;
    if (truthUsed && record.stamp) {
      if (const auto it = truth.frames.find(*record.stamp); it != truth.frames.end()) frameTruth = &it->second;
    }
    char name[64];
    std::snprintf(name, sizeof name, "frame-%04d.png", record.index);
    if (writePicture(outDir / name,
                     annotateFrame(picture, record, frameTruth, workCamera, settings.markerWidth, names))) {
      ++written;
    }
  }
  bool thresholdWritten = false;
  if (!thresholdColours.empty()) {
    thresholdWritten = writePicture(outDir / "threshold.png", thresholdPicture(thresholdColours, width, height));
  } else if (!colour && !kept.empty() && !kept.front().second.empty()) {
    // The grey stream has no adaptive view: show what the fixed threshold keeps.
    cv::Mat grey;
    cv::cvtColor(kept.front().second, grey, cv::COLOR_RGB2GRAY);
    cv::Mat binary;
    cv::threshold(grey, binary, settings.threshold, 255, cv::THRESH_BINARY);
    thresholdWritten = writePicture(outDir / "threshold.png", binary);
  }
  if (!writeSummary(outDir.string(), summary) || !writeResults(outDir / "results.csv", records)) {
    return kReport.refuse("cannot write the summary into " + outDir.string());
  }

  std::printf("\n%s", formatSummary(summary).c_str());
  std::printf("\nWrote %d annotated frame(s)%s, summary.json, summary.txt and results.csv to %s\n", written,
              thresholdWritten ? ", threshold.png" : "", outDir.string().c_str());
  if (!scene.added && summary.foundVisible() == 0 && totalFound == 0) {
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
