// Pose estimation of one detected marker, timed beside a reference measured
// in the same run: the arithmetic floor of one rotation search, 27 x 10
// projections of the four corners through a fixed 3 x 4 matrix with the
// squared-error sum (no trigonometry, no translation solve). A pose runs
// two such searches per fitting round, up to five rounds.
//
//   build-*/bench/bench_markers_pose [--benchmark_min_time=1]
//
// prints Google Benchmark's table and then one line per view with the
// pose's time, the reference's time and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "markers/camera_param.h"
#include "markers/pose.h"
#include "sim/scene_renderer.h"
#include "markers/tracker.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/markers/pose_fixtures.h"

#include "bench_support.h"

namespace {

constexpr double kWidth = 80.0;
constexpr int kThreshold = 100;
// Rotation search: 10 steps of 3 x 3 x 3 candidates.
constexpr int kSearchProjections = 27 * 10;

// A rendered tilted marker: one fitting round is enough.
const markers::testing_support::PoseSpec kTilted{30.0, -20.0, 40.0, {0.0, 0.0, 450.0}};

// Angle between the marker normals (third rotation columns), degrees. The
// marker is detected without a pattern, so its corner numbering, and with
// it the turn about the normal, is arbitrary.
double normalErrorDegrees(const double a[3][4], const double b[3][4]) {
  const double cosine = a[0][2] * b[0][2] + a[1][2] * b[1][2] + a[2][2] * b[2][2];
  return std::acos(std::fmax(-1.0, std::fmin(1.0, cosine))) / markers::testing_support::kDegree;
}

// A detected marker with the camera it was seen through and the transform
// its pose must come out as.
struct DetectedView {
  markers::CameraParam camera;
  markers::MarkerInfo marker;
  double truth[3][4] = {};
  double tolerance = 0.0;  // degrees between the normals
  bool found = false;
};

DetectedView detect(const markers::CameraParam& camera, const cv::Mat& image) {
  DetectedView result;
  result.camera = camera;
  markers::Tracker tracker;
  if (!tracker.setCamera(camera)) return result;
  const markers::MarkerInfo* list = nullptr;
  int count = 0;
  if (tracker.detectMarkers({image.data, image.cols, image.rows}, kThreshold, &list, &count) != 0 || count != 1) {
    return result;
  }
  result.marker = list[0];
  result.found = true;
  return result;
}

DetectedView tiltedView() {
  const markers::CameraParam camera = markers::testing_support::sampleCamera();
  sim::SceneMarker scene;
  scene.width = kWidth;
  markers::testing_support::makeTransform(kTilted, scene.transform);
  DetectedView result = detect(camera, sim::renderScene(camera, {scene}, sim::SceneOptions{}));
  markers::testing_support::makeTransform(kTilted, result.truth);
  result.tolerance = 2.0;
  return result;
}

// A painted, nearly face-on square at 320 x 240 whose fit error stays above
// 1, so that all five rounds run; its pose is known from ARToolKit.
DetectedView fiveRoundView() {
  const markers::CameraParam camera = markers::changeCameraSize(markers::testing_support::sampleCamera(), 320, 240);
  cv::Mat image(240, 320, CV_8UC1, cv::Scalar(255));
  image(cv::Rect(100, 60, 120, 120)).setTo(0);
  image(cv::Rect(130, 90, 60, 60)).setTo(255);
  image(cv::Rect(130, 90, 30, 30)).setTo(0);
  DetectedView result = detect(camera, image);
  const double reference[3][4] = {
      {0.99999999655458, 4.7360683133e-05, 6.8174763869e-05, 0.85768622322354},
      {4.7768860578e-05, -0.99998200035402, -0.0059997238360, -0.84000366517119},
      {6.7889385728e-05, 0.0059997270719, -0.99998199917103, 240.49746354814}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) result.truth[r][c] = reference[r][c];
  }
  result.tolerance = 1e-4;
  return result;
}

void BM_EstimatePose(benchmark::State& state, DetectedView (*makeView)()) {
  const DetectedView view = makeView();
  if (!view.found) {
    state.SkipWithError("marker not detected");
    return;
  }
  const double centre[2] = {0.0, 0.0};
  double transform[3][4] = {};
  double error = 0.0;
  for (auto _ : state) {
    error = markers::estimatePose(view.camera, view.marker, centre, kWidth, transform);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(transform);
  }
  if (error < 0.0 || normalErrorDegrees(transform, view.truth) > view.tolerance ||
      std::fabs(transform[2][3] - view.truth[2][3]) > 0.02 * view.truth[2][3]) {
    state.SkipWithError("pose does not match the view");
    return;
  }
  state.counters["fit_error"] = error;
}

// The reference: 270 projections of the four centred corners through
// C * [R | t] with the sum of squared distances, as one rotation search
// evaluates them, without building the candidate rotations.
void BM_SearchProjectionFloor(benchmark::State& state) {
  const markers::CameraParam camera = markers::testing_support::sampleCamera();
  double transform[3][4];
  markers::testing_support::makeTransform(kTilted, transform);
  double m[3][4];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = c == 3 ? camera.mat[r][3] : 0.0;
      for (int i = 0; i < 3; ++i) sum += camera.mat[r][i] * transform[i][c];
      m[r][c] = sum;
    }
  }
  const double h = kWidth / 2.0;
  const double points[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
  double observed[4][2];
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < 2; ++r) {
      const double z = m[2][0] * points[k][0] + m[2][1] * points[k][1] + m[2][3];
      observed[k][r] = (m[r][0] * points[k][0] + m[r][1] * points[k][1] + m[r][3]) / z + 0.25;
    }
  }
  double total = 0.0;
  for (auto _ : state) {
    total = 0.0;
    for (int candidate = 0; candidate < kSearchProjections; ++candidate) {
      benchmark::DoNotOptimize(m);
      double error = 0.0;
      for (int k = 0; k < 4; ++k) {
        double p[3];
        for (int r = 0; r < 3; ++r) p[r] = m[r][0] * points[k][0] + m[r][1] * points[k][1] + m[r][3];
        const double dx = observed[k][0] - p[0] / p[2];
        const double dy = observed[k][1] - p[1] / p[2];
        error += dx * dx + dy * dy;
      }
      total += error;
    }
    benchmark::DoNotOptimize(total);
  }
  // Every corner is off by (0.25, 0.25): 4 * 0.125 per projection.
  if (std::fabs(total - kSearchProjections * 0.5) > 1e-6) state.SkipWithError("reference sum is wrong");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_SearchProjectionFloor", BM_SearchProjectionFloor);
  benchmark::RegisterBenchmark("BM_EstimatePose/tilted", BM_EstimatePose, tiltedView);
  benchmark::RegisterBenchmark("BM_EstimatePose/five_rounds", BM_EstimatePose, fiveRoundView);
  // With --benchmark_repetitions the median stands for the benchmark.
  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto floor = reporter.time("BM_SearchProjectionFloor");
  for (const char* name : {"BM_EstimatePose/tilted", "BM_EstimatePose/five_rounds"}) {
    const auto pose = reporter.time(name);
    if (!pose || !floor || *floor <= 0.0) continue;
    std::printf("%s: %.0f ns; one search's projections %.0f ns; ratio %.1f\n", name, *pose, *floor, *pose / *floor);
  }
  benchmark::Shutdown();
  return 0;
}
