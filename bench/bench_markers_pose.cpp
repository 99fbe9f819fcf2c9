// Pose estimation of detected markers, timed beside a reference measured in
// the same run on the same markers: ARToolKit 2.72's pose written out the
// way it computes (tests/markers/reference_pose.cpp: each of a rotation
// search's 27 candidates per step forms its own six sines and cosines,
// rotation and camera product), which gives the same results bit for bit.
// It allocates nothing where ARToolKit allocates its matrices, so it runs
// somewhat faster than ARToolKit itself and the ratios are conservative.
//
// The refined mode's work per marker (its pose alone, and corner refinement
// plus pose, also in a noisy picture of it) is timed beside the exact
// mode's pose of the clean marker.
//
//   build-*/bench/bench_markers_pose [--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true]
//
// prints Google Benchmark's table and then one line per view with the
// pose's time, the reference's time and their ratio, and the refined
// mode's times against the exact pose.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "markers/camera_param.h"
#include "markers/corner_refinement.h"
#include "markers/pose.h"
#include "markers/refined_tracking.h"
#include "markers/tracker.h"
#include "sim/scene_renderer.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/markers/pose_fixtures.h"
#include "tests/markers/reference_pose.h"

#include "bench_support.h"

namespace {

constexpr double kWidth = 80.0;
constexpr int kThreshold = 100;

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
  cv::Mat image;
  markers::MarkerInfo marker;
  double truth[3][4] = {};
  double tolerance = 0.0;  // degrees between the normals
  bool found = false;
};

DetectedView detect(const markers::CameraParam& camera, const cv::Mat& image) {
  DetectedView result;
  result.camera = camera;
  result.image = image;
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

// The tilted marker in a noisy picture (noise 40, blur 1): the refined
// corners measure its sides on every pixel.
DetectedView noisyTiltedView() {
  const markers::CameraParam camera = markers::testing_support::sampleCamera();
  sim::SceneMarker scene;
  scene.width = kWidth;
  markers::testing_support::makeTransform(kTilted, scene.transform);
  sim::SceneOptions options;
  options.noiseSigma = 40.0;
  options.blurSigma = 1.0;
  DetectedView result = detect(camera, sim::renderScene(camera, {scene}, options));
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
  const double reference[3][4] = {{0.99999999655458, 4.7360683133e-05, 6.8174763869e-05, 0.85768622322354},
                                  {4.7768860578e-05, -0.99998200035402, -0.0059997238360, -0.84000366517119},
                                  {6.7889385728e-05, 0.0059997270719, -0.99998199917103, 240.49746354814}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) result.truth[r][c] = reference[r][c];
  }
  result.tolerance = 1e-4;
  return result;
}

using PoseFunction = double (*)(const markers::CameraParam&, const markers::MarkerInfo&, const double[2], double,
                                double[3][4]);

void BM_Pose(benchmark::State& state, DetectedView (*makeView)(), PoseFunction pose) {
  const DetectedView view = makeView();
  if (!view.found) {
    state.SkipWithError("marker not detected");
    return;
  }
  const double centre[2] = {0.0, 0.0};
  double transform[3][4] = {};
  double error = 0.0;
  for (auto _ : state) {
    error = pose(view.camera, view.marker, centre, kWidth, transform);
    benchmark::DoNotOptimize(error);
    benchmark::DoNotOptimize(transform);
  }
  double reference[3][4] = {};
  const double referenceError =
      markers::testing_support::referenceEstimatePose(view.camera, view.marker, centre, kWidth, reference);
  if (error < 0.0 || normalErrorDegrees(transform, view.truth) > view.tolerance ||
      std::fabs(transform[2][3] - view.truth[2][3]) > 0.02 * view.truth[2][3]) {
    state.SkipWithError("pose does not match the view");
    return;
  }
  if (error != referenceError || std::memcmp(transform, reference, sizeof reference) != 0) {
    state.SkipWithError("pose differs from the reference");
    return;
  }
  state.counters["fit_error"] = error;
}

// True when the refined mode posed `marker` as the view shows it.
bool placedAsTheView(const markers::MarkerInfo& marker, const DetectedView& view) {
  double transform[3][4];
  const double centre[2] = {0.0, 0.0};
  markers::placementTransform(marker.placement, centre, kWidth, transform);
  return marker.placement.posed && normalErrorDegrees(transform, view.truth) <= view.tolerance;
}

// The refined mode's pose of the same marker: both square solutions,
// each polished, and the choice between them.
void BM_RefinedPose(benchmark::State& state, DetectedView (*makeView)()) {
  const DetectedView view = makeView();
  if (!view.found) {
    state.SkipWithError("marker not detected");
    return;
  }
  markers::RefinedTracking refined;
  markers::MarkerInfo marker = view.marker;
  for (auto _ : state) {
    marker.placement = {};
    refined.placeMarkers(view.camera, &marker, 1);
    benchmark::DoNotOptimize(marker);
  }
  if (!placedAsTheView(marker, view)) state.SkipWithError("pose does not match the view");
}

// Everything the refined mode adds per marker: the corners refined on the
// picture, then the pose.
void BM_RefinedCornersAndPose(benchmark::State& state, DetectedView (*makeView)()) {
  const DetectedView view = makeView();
  if (!view.found) {
    state.SkipWithError("marker not detected");
    return;
  }
  markers::RefinedTracking refined;
  const markers::GreyImage grey{view.image.data, view.image.cols, view.image.rows};
  markers::MarkerInfo marker = view.marker;
  for (auto _ : state) {
    marker = view.marker;
    refined.refineCorners(grey, view.camera, &marker, 1);
    refined.placeMarkers(view.camera, &marker, 1);
    benchmark::DoNotOptimize(marker);
  }
  if (!placedAsTheView(marker, view)) state.SkipWithError("pose does not match the view");
}

// The poses take a few microseconds each: more repetitions steady their
// medians.
constexpr int kPoseRepetitions = 15;

}  // namespace

int main(int argc, char** argv) {
  bench_support::ArgumentsWithDefaults arguments(argc, argv);
  benchmark::Initialize(&arguments.argc, arguments.argv.data());
  if (benchmark::ReportUnrecognizedArguments(arguments.argc, arguments.argv.data())) return 1;
  const struct {
    const char* name;
    DetectedView (*view)();
  } views[] = {{"tilted", tiltedView}, {"five_rounds", fiveRoundView}};
  for (const auto& v : views) {
    bench_support::medianOfRepetitions(benchmark::RegisterBenchmark((std::string("estimatePose/") + v.name).c_str(),
                                                                    BM_Pose, v.view, &markers::estimatePose),
                                       kPoseRepetitions, benchmark::kNanosecond);
    bench_support::medianOfRepetitions(
        benchmark::RegisterBenchmark((std::string("estimatePose/") + v.name + "/reference").c_str(), BM_Pose, v.view,
                                     &markers::testing_support::referenceEstimatePose),
        kPoseRepetitions, benchmark::kNanosecond);
  }
  bench_support::medianOfRepetitions(benchmark::RegisterBenchmark("refined/pose/tilted", BM_RefinedPose, tiltedView),
                                     kPoseRepetitions, benchmark::kNanosecond);
  bench_support::medianOfRepetitions(
      benchmark::RegisterBenchmark("refined/corners_and_pose/tilted", BM_RefinedCornersAndPose, tiltedView),
      kPoseRepetitions, benchmark::kNanosecond);
  bench_support::medianOfRepetitions(
      benchmark::RegisterBenchmark("refined/corners_and_pose/noisy", BM_RefinedCornersAndPose, noisyTiltedView),
      kPoseRepetitions, benchmark::kNanosecond);
  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nmedians of %d interleaved repetitions\n", kPoseRepetitions);
  std::printf("\n%-28s %10s %16s %7s\n", "view", "pose (ns)", "reference (ns)", "ratio");
  for (const auto& v : views) {
    const std::string name = std::string("estimatePose/") + v.name;
    const auto pose = reporter.time(name);
    const auto reference = reporter.time(name + "/reference");
    if (!pose || !reference || *reference <= 0.0) continue;
    std::printf("%-28s %10.0f %16.0f %7.2f\n", name.c_str(), *pose, *reference, *pose / *reference);
  }
  std::printf("\n%-32s %12s %16s %7s\n", "refined mode", "time (ns)", "exact pose (ns)", "ratio");
  const auto exact = reporter.time("estimatePose/tilted");
  for (const char* name :
       {"refined/pose/tilted", "refined/corners_and_pose/tilted", "refined/corners_and_pose/noisy"}) {
    const auto refined = reporter.time(name);
    if (!refined || !exact || *exact <= 0.0) continue;
    std::printf("%-32s %12.0f %16.0f %7.2f\n", name, *refined, *exact, *refined / *exact);
  }
  return 0;
}
