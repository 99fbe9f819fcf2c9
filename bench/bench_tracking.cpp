// Marker tracking as a host frame costs it, through the exports, against a
// virtual camera streaming a rendered 640 x 480 scene with two markers:
//   hostFrame/fixed     detectPatterns + getDetectionResultsByID (grey stream)
//   hostFrame/adaptive  detectPatternsUsingAdaptiveThreshold + getDetectionResultsByID
//                       (colour stream)
// and the adaptive preparation alone (grey from the frame, threshold; the
// stages the export runs, with the working images of a set-up) on one
// thread and on OpenCV's threads, beside two references of the same run:
// OpenCV's adaptiveThreshold alone on the same grey image, and OpenCV's
// whole preparation (resize, cvtColor, adaptiveThreshold).
//   adaptivePath/SIZE   the whole adaptive path of a frame of the working
//                       size (grey, threshold, detection of both markers)
//                       at 640 x 480 and 3840 x 2160, the pool as set up,
//                       and the ratio of the two
//   adaptiveFrame/SIZE/{oneThread,pool}
//                       the preparation of a frame of the working size at
//                       640 x 480 to 3840 x 2160, a frame every 10 ms as a
//                       host sends them, on one thread and on the pool as
//                       the library sets it up: wall time of the work and
//                       the process's CPU time per frame (the pool's
//                       workers spin a while after each pass), and for the
//                       pool the ratios of both to one thread's.
//
//   build-*/bench/bench_tracking [--benchmark_min_time=1]
//
// prints Google Benchmark's table (repetitions interleaved across the
// benchmarks), then each measurement's median and its ratio to the median
// of adaptiveThreshold alone. The camera keeps streaming during the
// host-frame benchmarks, as it does in a host, paced at its 30 frames a
// second so that it takes no more of a core than a camera would: a
// detection may wait for a frame copy to finish.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "markers/camera_param.h"
#include "markers/tracker.h"
#include "plugin/UnityTobrel.h"
#include "sim/scene_renderer.h"
#include "tests/tracking/tracking_scene.h"
#include "tracking/tracking_stages.h"

#include "bench_stream.h"
#include "bench_support.h"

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
    rgb = sim::renderScene(tracking_test::sceneCamera(), {marker(0, -70, -25, 520, 25), marker(1, 80, 35, 560, -20)},
                           options);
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
    ready_ =
        bench_support::streamVirtualCamera("filesrc location=" + files.png + " ! pngdec ! imagefreeze is-live=true",
                                           std::to_string(kWidth) + "x" + std::to_string(kHeight) + "@30", colour) &&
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
    return getDetectionResultsByID(0, 0.5, kRoom, kMarkerWidth, 0, confidences, positions, rotations, centres, corners);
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

// The threshold image the export would show, for the checks below.
cv::Mat referenceThreshold(const cv::Mat& grey) {
  cv::Mat threshold;
  cv::adaptiveThreshold(grey, threshold, 255.0, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, kBlockSize, kConstant);
  return threshold;
}

cv::Size workingSize(int width) { return {width, width * kHeight / kWidth}; }

// OpenCV's thread count for one benchmark; 0 keeps OpenCV's default.
class OpenCvThreads {
 public:
  explicit OpenCvThreads(int threads) : saved_(cv::getNumThreads()) {
    if (threads > 0) cv::setNumThreads(threads);
  }
  ~OpenCvThreads() { cv::setNumThreads(saved_); }

 private:
  int saved_;
};

void adaptivePreparation(benchmark::State& state, int width, int threads) {
  const OpenCvThreads scope(threads);
  const cv::Mat& rgb = sceneFiles().rgb;
  const cv::Size size = workingSize(width);
  tobrel::tracking::WorkingImages images = tobrel::tracking::makeWorkingImages(size.width, size.height);
  const tobrel::tracking::AdaptiveSettings settings{kBlockSize, kConstant, 0, false};
  bool ok = true;
  for (auto _ : state) {
    tobrel::tracking::greyFromFrame(rgb.ptr<std::uint8_t>(), rgb.cols, rgb.rows, images.resized, images.grey);
    ok = images.adaptive.apply(images.grey, images.threshold, settings) && ok;
    benchmark::DoNotOptimize(images.threshold.data);
  }
  if (!ok || cv::norm(images.threshold, referenceThreshold(images.grey), cv::NORM_INF) != 0.0)
    state.SkipWithError("preparation differs from OpenCV's threshold");
}

// A frame of the working size (the scene scaled), prepared a frame every
// kFramePeriod: the work's wall time as the iteration's time, and in the
// counter "cpu_us" the process's CPU time per frame over the whole run,
// pauses included, where the pool's workers spin down.
constexpr auto kFramePeriod = std::chrono::milliseconds(10);

void adaptiveFrame(benchmark::State& state, cv::Size size, bool oneThread) {
  const OpenCvThreads scope(oneThread ? 1 : 0);
  cv::Mat frame;
  cv::resize(sceneFiles().rgb, frame, size, 0, 0, cv::INTER_LINEAR);
  tobrel::tracking::WorkingImages images = tobrel::tracking::makeWorkingImages(size.width, size.height);
  const tobrel::tracking::AdaptiveSettings settings{kBlockSize, kConstant, 0, false};
  bool ok = true;
  const bench_support::ProcessCpuClock cpu;
  const double cpuBefore = cpu.seconds();
  for (auto _ : state) {
    std::this_thread::sleep_for(kFramePeriod);
    const auto start = std::chrono::steady_clock::now();
    tobrel::tracking::greyFromFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized, images.grey);
    ok = images.adaptive.apply(images.grey, images.threshold, settings) && ok;
    benchmark::DoNotOptimize(images.threshold.data);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::this_thread::sleep_for(kFramePeriod);
  state.counters["cpu_us"] = (cpu.seconds() - cpuBefore) * 1e6 / static_cast<double>(state.iterations());
  if (!ok || cv::norm(images.threshold, referenceThreshold(images.grey), cv::NORM_INF) != 0.0)
    state.SkipWithError("preparation differs from OpenCV's threshold");
}

// The adaptive path on a frame of the working size: grey, threshold and
// the detection on it (the tracker set up for that size), as the export
// runs them.
void adaptivePath(benchmark::State& state, cv::Size size) {
  const SceneFiles& files = sceneFiles();
  cv::Mat frame;
  cv::resize(files.rgb, frame, size, 0, 0, cv::INTER_LINEAR);
  tobrel::tracking::WorkingImages images = tobrel::tracking::makeWorkingImages(size.width, size.height);
  markers::Tracker tracker;
  if (!tracker.setCamera(markers::changeCameraSize(tracking_test::sceneCamera(), size.width, size.height)) ||
      tracker.loadPattern(files.patterns[0]) != 0 || tracker.loadPattern(files.patterns[1]) != 1) {
    state.SkipWithError("tracker set-up failed");
    return;
  }
  const tobrel::tracking::AdaptiveSettings settings{kBlockSize, kConstant, 0, false};
  int count = 0;
  bool ok = true;
  for (auto _ : state) {
    tobrel::tracking::greyFromFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized, images.grey);
    ok = images.adaptive.apply(images.grey, images.threshold, settings) && ok;
    const markers::MarkerInfo* list = nullptr;
    const markers::GreyImage threshold{images.threshold.ptr<std::uint8_t>(), size.width, size.height};
    const markers::GreyImage grey{images.grey.ptr<std::uint8_t>(), size.width, size.height};
    ok = tracker.detectMarkers(threshold, 127, &list, &count, &grey) == 0 && ok;
    benchmark::DoNotOptimize(list);
  }
  if (!ok || count < 2) state.SkipWithError("the adaptive path did not find both markers");
}

// resize, cvtColor and adaptiveThreshold, as OpenCV alone prepares a frame.
void openCvPreparation(benchmark::State& state, int width) {
  const cv::Mat& rgb = sceneFiles().rgb;
  cv::Mat resized(workingSize(width), CV_8UC3), grey, threshold;
  for (auto _ : state) {
    cv::resize(rgb, resized, resized.size(), 0, 0, cv::INTER_LINEAR);
    cv::cvtColor(resized, grey, cv::COLOR_RGB2GRAY);
    cv::adaptiveThreshold(grey, threshold, 255.0, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, kBlockSize, kConstant);
    benchmark::DoNotOptimize(threshold.data);
  }
  const int set = cv::countNonZero(threshold);
  if (set == 0 || set == threshold.rows * threshold.cols) state.SkipWithError("threshold image is uniform");
}

void openCvAdaptiveThreshold(benchmark::State& state, int width) {
  cv::Mat resized, grey, threshold;
  cv::resize(sceneFiles().rgb, resized, workingSize(width), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, grey, cv::COLOR_RGB2GRAY);
  threshold.create(grey.size(), CV_8UC1);
  for (auto _ : state) {
    cv::adaptiveThreshold(grey, threshold, 255.0, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, kBlockSize, kConstant);
    benchmark::DoNotOptimize(threshold.data);
  }
  const int set = cv::countNonZero(threshold);
  if (set == 0 || set == grey.rows * grey.cols) state.SkipWithError("threshold image is uniform");
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::ArgumentsWithDefaults arguments(argc, argv);
  benchmark::Initialize(&arguments.argc, arguments.argv.data());
  if (benchmark::ReportUnrecognizedArguments(arguments.argc, arguments.argv.data())) return 1;

  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)
        ->Repetitions(bench_support::kRepetitions)
        ->DisplayAggregatesOnly(true)
        ->UseRealTime();
  };
  // Per working width: the reference first, then what stands beside it.
  std::map<int, std::vector<std::string>> rows;
  for (const int width : {640, 320}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(workingSize(width).height);
    const std::string reference = "adaptiveThreshold/" + size;
    configure(benchmark::RegisterBenchmark(reference.c_str(), openCvAdaptiveThreshold, width));
    rows[width].push_back(reference);
    const std::string opencv = "openCvPreparation/" + size;
    configure(benchmark::RegisterBenchmark(opencv.c_str(), openCvPreparation, width));
    rows[width].push_back(opencv);
    for (const int threads : {1, 0}) {
      const std::string name = "adaptivePreparation/" + size + (threads == 1 ? "/oneThread" : "/openCvThreads");
      configure(benchmark::RegisterBenchmark(name.c_str(), adaptivePreparation, width, threads));
      rows[width].push_back(name);
    }
  }
  const std::vector<cv::Size> pathSizes = {{640, 480}, {3840, 2160}};
  const auto pathName = [](cv::Size size) {
    return "adaptivePath/" + std::to_string(size.width) + "x" + std::to_string(size.height);
  };
  for (const cv::Size size : pathSizes)
    configure(benchmark::RegisterBenchmark(pathName(size).c_str(), adaptivePath, size));
  // Frames of growing size, one thread beside the pool.
  const std::vector<cv::Size> frameSizes = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  const auto frameName = [](cv::Size size, bool oneThread) {
    return "adaptiveFrame/" + std::to_string(size.width) + "x" + std::to_string(size.height) +
           (oneThread ? "/oneThread" : "/pool");
  };
  for (const cv::Size size : frameSizes) {
    for (const bool oneThread : {true, false}) {
      benchmark::RegisterBenchmark(frameName(size, oneThread).c_str(), adaptiveFrame, size, oneThread)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(bench_support::kRepetitions)
          ->DisplayAggregatesOnly(true)
          ->Iterations(30)
          ->UseManualTime();
    }
  }
  // The host frames run at 640 x 480: they stand beside that reference.
  for (const bool adaptive : {false, true}) {
    const std::string name = adaptive ? "hostFrame/adaptive" : "hostFrame/fixed";
    configure(benchmark::RegisterBenchmark(name.c_str(), hostFrame, adaptive));
    rows[640].push_back(name);
  }

  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nmedians of %d interleaved repetitions; OpenCV's threads: %d\n", bench_support::kRepetitions,
              cv::getNumThreads());
  for (const auto& [width, names] : rows) {
    const auto base = reporter.time(names.front());
    if (!base) continue;
    std::printf("reference: %s, %.1f us\n", names.front().c_str(), *base);
    for (std::size_t i = 1; i < names.size(); ++i) {
      const auto time = reporter.time(names[i]);
      if (time) {
        std::printf("  %-42s %10.1f us  %6.2f x reference\n", names[i].c_str(), *time, *time / *base);
      }
    }
  }
  const auto small = reporter.time(pathName(pathSizes.front())), large = reporter.time(pathName(pathSizes.back()));
  if (small && large) {
    std::printf(
        "\nadaptive path (grey, threshold, detection): %s %.1f us, %s %.1f us, ratio %.1f (%.0f x the pixels)\n",
        pathName(pathSizes.front()).c_str(), *small, pathName(pathSizes.back()).c_str(), *large, *large / *small,
        static_cast<double>(pathSizes.back().area()) / pathSizes.front().area());
  }
  const auto counters = reporter.counters();
  std::printf("\nadaptive preparation, a frame every %d ms: wall time of the work, process CPU time per frame\n",
              static_cast<int>(kFramePeriod.count()));
  for (const cv::Size size : frameSizes) {
    const std::string one = frameName(size, true), pool = frameName(size, false);
    const auto oneWall = reporter.time(one), poolWall = reporter.time(pool);
    const auto oneCpu = counters.find(one), poolCpu = counters.find(pool);
    if (!oneWall || !poolWall || oneCpu == counters.end() || poolCpu == counters.end()) continue;
    const double oneCpuUs = oneCpu->second.at("cpu_us"), poolCpuUs = poolCpu->second.at("cpu_us");
    std::printf(
        "  %4dx%-4d one thread %8.1f us wall %8.1f us CPU | pool %8.1f us wall %8.1f us CPU | "
        "CPU %.2f x, wall gain %.2f x\n",
        size.width, size.height, *oneWall, oneCpuUs, *poolWall, poolCpuUs, poolCpuUs / oneCpuUs, *oneWall / *poolWall);
  }
  return 0;
}
