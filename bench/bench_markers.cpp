// Marker detection on rendered frames, each timed beside a reference
// measured in the same run on the same frame: OpenCV's threshold plus
// connectedComponentsWithStats, what a labeling pass costs at least.
//
//   build-*/bench/bench_markers [--benchmark_min_time=1]
//
// prints Google Benchmark's table and then one line per frame with the
// detector's time, the reference's time and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "markers/camera_param.h"
#include "sim/scene_renderer.h"
#include "markers/tracker.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/markers/pose_fixtures.h"

#include "bench_support.h"

namespace {

constexpr int kThreshold = 100;

struct FrameCase {
  int width, height;
  int markers;
};

// Markers of width 80 side by side at 500 units, slightly tilted, the frame
// grey with a little blur and noise as a camera gives it.
struct Frame {
  markers::CameraParam camera;
  cv::Mat image;
};

Frame renderFrame(const FrameCase& c) {
  Frame frame;
  frame.camera = markers::changeCameraSize(markers::testing_support::sampleCamera(), c.width, c.height);
  std::vector<sim::SceneMarker> scene;
  for (int i = 0; i < c.markers; ++i) {
    sim::SceneMarker m;
    m.pattern = markers::testing_support::quadrantCells();
    m.width = 80.0;
    const double tilt = 0.15 * (i + 1);  // about the marker's x axis
    const double ct = std::cos(tilt), st = std::sin(tilt);
    // Marker z towards the camera: rows (1, 0, 0), (0, -ct, st), (0, -st, -ct).
    const double t[3][4] = {{1, 0, 0, (i - (c.markers - 1) / 2.0) * 130.0},
                            {0, -ct, st, 10.0},
                            {0, -st, -ct, 500.0}};
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 4; ++k) m.transform[r][k] = t[r][k];
    }
    scene.push_back(m);
  }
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const markers::testing_support::ScratchDir scratch;
  const std::string pattern = scratch.write("quadrant.patt", markers::testing_support::quadrantPatternText());

  const FrameCase cases[] = {{640, 480, 1}, {640, 480, 3}, {1280, 720, 1}, {1280, 720, 3}};
  for (const FrameCase& c : cases) {
    const std::string name = "detectMarkers/" + caseName(c);
    benchmark::RegisterBenchmark(name.c_str(), detect, c, pattern)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/opencv").c_str(), referenceLabeling, c)->Unit(benchmark::kMicrosecond);
  }

  bench_support::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-36s %12s %12s %7s\n", "frame", "detect (us)", "opencv (us)", "ratio");
  for (const FrameCase& c : cases) {
    const std::string name = "detectMarkers/" + caseName(c);
    const auto detector = reporter.time(name);
    const auto reference = reporter.time(name + "/opencv");
    if (!detector || !reference) continue;
    std::printf("%-36s %12.1f %12.1f %7.2f\n", name.c_str(), *detector, *reference, *detector / *reference);
  }
  return 0;
}
