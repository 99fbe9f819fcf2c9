// Marker detection on rendered frames with 1, 10 and 30 markers in view,
// each timed beside a reference measured in the same run on the same
// frame: OpenCV's threshold plus connectedComponentsWithStats, what a
// labeling pass costs at least.
//
//   build-*/bench/bench_markers [--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true]
//
// prints Google Benchmark's table, then one line per frame with the
// detector's time, the reference's time and their ratio, and the growth of
// the detector's time with the markers in view (n markers / 1 marker). The
// markers are the same size in every frame: the frame with n markers holds
// the first n of the same 6 x 5 grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "markers/camera_param.h"
#include "markers/tracker.h"
#include "sim/scene_renderer.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/markers/pose_fixtures.h"

#include "bench_support.h"

namespace {

constexpr int kThreshold = 100;
constexpr int kGridColumns = 6;
constexpr int kGridRows = 5;

struct FrameCase {
  int width, height;
  int markers;
};

struct Frame {
  markers::CameraParam camera;
  cv::Mat image;
};

// Slot n of the grid: a marker of width 80, each tilted and spun a little
// differently.
sim::SceneMarker gridMarker(int n) {
  const int column = n % kGridColumns;
  const int row = n / kGridColumns;
  markers::testing_support::PoseSpec pose;
  pose.tiltX = (row % 2 == 0 ? 12.0 : -12.0);
  pose.tiltY = (column % 2 == 0 ? -10.0 : 10.0);
  pose.spin = 11.0 * n;
  // The sample camera's focal length grows with the frame width, so the
  // grid fills 640 x 480 and 1280 x 960 alike.
  pose.position[0] = (column - (kGridColumns - 1) / 2.0) * 136.0;
  pose.position[1] = (row - (kGridRows - 1) / 2.0) * 119.0;
  pose.position[2] = 900.0;
  return markers::testing_support::quadrantMarker(80.0, pose);
}

// The first `markers` slots of the grid, the frame grey with a little blur
// and noise as a camera gives it.
Frame renderFrame(const FrameCase& c) {
  Frame frame;
  frame.camera = markers::changeCameraSize(markers::testing_support::sampleCamera(), c.width, c.height);
  std::vector<sim::SceneMarker> scene;
  for (int i = 0; i < c.markers; ++i) scene.push_back(gridMarker(i));
  sim::SceneOptions options;
  options.width = c.width;
  options.height = c.height;
  options.blurSigma = 0.7;
  options.noiseSigma = 2.0;
  frame.image = sim::renderScene(frame.camera, scene, options);
  return frame;
}

std::string caseName(const FrameCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.markers) +
         (c.markers == 1 ? "marker" : "markers");
}

void detect(benchmark::State& state, FrameCase c, std::string patternPath) {
  const Frame frame = renderFrame(c);
  markers::Tracker tracker;
  if (!tracker.setCamera(frame.camera) || tracker.loadPattern(patternPath) != 0) {
    state.SkipWithError("tracker set-up failed");
    return;
  }
  const markers::GreyImage image{frame.image.data, frame.image.cols, frame.image.rows};
  const markers::MarkerInfo* list = nullptr;
  int count = 0;
  int result = 0;
  for (auto _ : state) {
    result = tracker.detectMarkers(image, kThreshold, &list, &count);
    benchmark::DoNotOptimize(list);
  }
  int identified = 0;
  for (int i = 0; result == 0 && i < count; ++i) identified += list[i].id == 0 && list[i].cf > 0.8;
  if (result != 0 || count != c.markers || identified != c.markers) {
    state.SkipWithError(("expected " + std::to_string(c.markers) + " identified markers, got " +
                         std::to_string(identified) + " of " + std::to_string(count))
                            .c_str());
  }
}

void referenceLabeling(benchmark::State& state, FrameCase c) {
  const Frame frame = renderFrame(c);
  cv::Mat binary, labels, stats, centroids;
  int regions = 0;
  for (auto _ : state) {
    cv::threshold(frame.image, binary, kThreshold, 255, cv::THRESH_BINARY_INV);
    regions = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
    benchmark::DoNotOptimize(regions);
  }
  // Background plus the markers' borders, at the least.
  if (regions < c.markers + 1) state.SkipWithError("reference found too few regions");
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::ArgumentsWithDefaults arguments(argc, argv);
  benchmark::Initialize(&arguments.argc, arguments.argv.data());
  if (benchmark::ReportUnrecognizedArguments(arguments.argc, arguments.argv.data())) return 1;
  const markers::testing_support::ScratchDir scratch;
  const std::string pattern = scratch.write("quadrant.patt", markers::testing_support::quadrantPatternText());

  const FrameCase cases[] = {{640, 480, 1},  {640, 480, 10},  {640, 480, 30},
                             {1280, 960, 1}, {1280, 960, 10}, {1280, 960, 30}};
  for (const FrameCase& c : cases) {
    const std::string name = "detectMarkers/" + caseName(c);
    bench_support::medianOfRepetitions(benchmark::RegisterBenchmark(name.c_str(), detect, c, pattern));
    bench_support::medianOfRepetitions(benchmark::RegisterBenchmark((name + "/opencv").c_str(), referenceLabeling, c));
  }

  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nmedians of %d interleaved repetitions\n", bench_support::kRepetitions);

  std::printf("\n%-36s %12s %12s %7s %8s\n", "frame", "detect (us)", "opencv (us)", "ratio", "growth");
  for (const FrameCase& c : cases) {
    const std::string name = "detectMarkers/" + caseName(c);
    const auto detector = reporter.time(name);
    const auto reference = reporter.time(name + "/opencv");
    const auto single = reporter.time("detectMarkers/" + caseName({c.width, c.height, 1}));
    if (!detector || !reference || !single) continue;
    std::printf("%-36s %12.1f %12.1f %7.2f %8.2f\n", name.c_str(), *detector, *reference, *detector / *reference,
                *detector / *single);
  }
  return 0;
}
