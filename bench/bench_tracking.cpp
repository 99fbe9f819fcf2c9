// Marker tracking as a host frame costs it, through the exports, against a
// virtual camera streaming a rendered 640 x 480 scene with two markers:
//   HostFrame/Fixed     detectPatterns + getDetectionResultsByID (grey stream)
//   HostFrame/Adaptive  detectPatternsUsingAdaptiveThreshold + getDetectionResultsByID
//                       (colour stream)
// and the adaptive preparation alone (scale, grey, threshold; the stages the
// export runs) beside OpenCV's adaptiveThreshold alone on the same grey
// image, the reference of the same run.
//
//   build-*/bench/bench_tracking [--benchmark_min_time=1]
//
// prints Google Benchmark's table, then each measurement's ratio to the
// reference. The camera keeps streaming during the host-frame benchmarks,
// as it does in a host: a detection may wait for a frame copy to finish.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "markers/camera_param.h"
#include "sim/scene_renderer.h"
#include "plugin/UnityTobrel.h"
#include "plugin/tracking_stages.h"
#include "tests/plugin/tracking/tracking_scene.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kBlockSize = 71;
constexpr float kConstant = 7.0f;
constexpr int kFixedThreshold = 100;
constexpr float kMarkerWidth = 80.0f;

// The scene of the tracking export tests (their camera and first two
// patterns), rendered with camera-like noise.
struct SceneFiles {
  SceneFiles() {
    camera = tracking_test::writeSceneCamera();
    for (int i = 0; i < 2; ++i) patterns[i] = tracking_test::writePatternFile(i);
    sim::SceneOptions options;
    options.colour = true;
    options.background = cv::Scalar(235, 230, 220);
    options.blurSigma = 0.5;
    options.noiseSigma = 2.0;
    const auto marker = [](int pattern, double x, double y, double z, double tiltDegrees) {
      return tracking_test::sceneMarker(tracking_test::patternCells(pattern), kMarkerWidth,
                                        tracking_test::markerPose(x, y, z, tiltDegrees, 0.0));
    };
    rgb = sim::renderScene(tracking_test::sceneCamera(),
                               {marker(0, -70, -25, 520, 25), marker(1, 80, 35, 560, -20)}, options);
    png = tracking_test::writePixelsPng("scene", rgb);
  }
  // The files live in the fixtures' scratch folder, removed at exit.
  std::string camera;
  std::array<std::string, 2> patterns;
  std::string png;
  cv::Mat rgb;
};

const SceneFiles& sceneFiles() {
  static const SceneFiles files;
  return files;
}

// A host run streaming the scene, tracker set up and patterns loaded;
// torn down as a host does.
class HostRun {
 public:
  explicit HostRun(bool colour) {
    const SceneFiles& files = sceneFiles();
    const std::string camera = "bench|filesrc location=" + files.png +
                               " ! pngdec ! imagefreeze|" + std::to_string(kWidth) + "x" +
                               std::to_string(kHeight) + "@30";
    ::setenv("TOBREL_VIRTUAL_CAMERAS", camera.c_str(), 1);
    if (!init()) return;
    int device = -1;
    for (int i = 0; i < nrOfDevices(); ++i) {
      char name[256] = {};
      if (getDeviceInfo(i, name) && std::string(name) == "bench") device = i;
    }
    int size[2] = {0, 0};
    ready_ = device >= 0 && connectToDevice(device, size) && startVideoStream(colour ? 1 : 0) &&
             tracking_test::waitForFrame() && initARToolkit(files.camera.c_str(), kWidth, kHeight) &&
             loadPattern(files.patterns[0].c_str()) && loadPattern(files.patterns[1].c_str());
  }
  ~HostRun() {
    cleanupARToolkit();
    stopVideoStream();
    disconnectFromDevice();
    release();
  }
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

// Room for a few results of one pattern.
struct ResultArrays {
  static constexpr int kRoom = 4;
  int query() {
    return getDetectionResultsByID(0, 0.5, kRoom, kMarkerWidth, 0, confidences, positions, rotations,
                                   centres, corners);
  }
  double confidences[kRoom];
  float positions[3 * kRoom], rotations[4 * kRoom], centres[2 * kRoom], corners[8 * kRoom];
};

void hostFrame(benchmark::State& state, bool adaptive) {
  HostRun run(adaptive);
  if (!run.ready()) {
    state.SkipWithError("no host run: virtual camera or tracker set-up failed");
    return;
  }
  ResultArrays results;
  int found = 0;
  int selected = 0;
  for (auto _ : state) {
    found = adaptive ? detectPatternsUsingAdaptiveThreshold(kBlockSize, kConstant, 0, false)
                     : detectPatterns(kFixedThreshold);
    selected = results.query();
    benchmark::DoNotOptimize(results.positions);
  }
  // Both markers found, the one of pattern 0 where it was drawn.
  if (found != 2 || selected != 1 || !(std::abs(results.positions[2] - 520.0f) < 20.0f))
    state.SkipWithError("wrong detection result");
  state.SetItemsProcessed(state.iterations());
}

void BM_HostFrameFixed(benchmark::State& state) { hostFrame(state, false); }
void BM_HostFrameAdaptive(benchmark::State& state) { hostFrame(state, true); }

// The threshold image the export would show, for the checks below.
cv::Mat referenceThreshold(const cv::Mat& grey) {
  cv::Mat threshold;
  cv::adaptiveThreshold(grey, threshold, 255.0, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                        kBlockSize, kConstant);
  return threshold;
}

void BM_AdaptivePreparation(benchmark::State& state) {
  const cv::Mat& rgb = sceneFiles().rgb;
  const int width = static_cast<int>(state.range(0));
  const int height = width * kHeight / kWidth;
  tobrel::tracking::WorkingImages images = tobrel::tracking::makeWorkingImages(width, height);
  const tobrel::tracking::AdaptiveSettings settings{kBlockSize, kConstant, 0, false};
  bool ok = true;
  for (auto _ : state) {
    tobrel::tracking::resizeFrame(rgb.ptr<std::uint8_t>(), rgb.cols, rgb.rows, images.resized);
    ok = tobrel::tracking::thresholdAdaptive(images.resized, images.grey, images.threshold, settings) && ok;
    benchmark::DoNotOptimize(images.threshold.data);
  }
  if (!ok || cv::norm(images.threshold, referenceThreshold(images.grey), cv::NORM_INF) != 0.0)
    state.SkipWithError("preparation differs from OpenCV's threshold");
}

void BM_OpenCvAdaptiveThreshold(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = width * kHeight / kWidth;
  cv::Mat resized, grey, threshold;
  cv::resize(sceneFiles().rgb, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, grey, cv::COLOR_RGB2GRAY);
  threshold.create(grey.size(), CV_8UC1);
  for (auto _ : state) {
    cv::adaptiveThreshold(grey, threshold, 255.0, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY,
                          kBlockSize, kConstant);
    benchmark::DoNotOptimize(threshold.data);
  }
  const int set = cv::countNonZero(threshold);
  if (set == 0 || set == width * height) state.SkipWithError("threshold image is uniform");
}

BENCHMARK(BM_HostFrameFixed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HostFrameAdaptive)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AdaptivePreparation)->Arg(640)->Arg(320)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvAdaptiveThreshold)->Arg(640)->Arg(320)->Unit(benchmark::kMicrosecond);

// Keeps every run's time per iteration for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"640", "320"}) {
    const std::string reference = std::string("BM_OpenCvAdaptiveThreshold/") + size;
    if (!reporter.times.count(reference)) continue;
    const double base = reporter.times[reference];
    std::printf("\nreference: OpenCV adaptiveThreshold alone at width %s, %.1f us\n", size, base);
    // The host frames run at 640 x 480: they stand beside that reference.
    const bool fullSize = std::string(size) == "640";
    for (const std::string& name : {std::string("BM_AdaptivePreparation/") + size,
                                    std::string("BM_HostFrameFixed/real_time"),
                                    std::string("BM_HostFrameAdaptive/real_time")})
      if (reporter.times.count(name) && (fullSize || name.find("HostFrame") == std::string::npos))
        std::printf("  %-32s %10.1f us  %6.2f x reference\n", name.c_str(), reporter.times[name],
                    reporter.times[name] / base);
  }
  benchmark::Shutdown();
  return 0;
}
