// A fixed table of rendered views of the bundled camera and patterns, each
// with the marker's true pose, and the errors of a tracker's pose against
// it: the fixture of the tracking modes' accuracy tests and benchmarks.
// Needs TOBREL_DATA_DIR_FOR_TESTS, the source tree's data/ folder.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "markers/camera_param.h"
#include "markers/pattern_file.h"
#include "markers/tracker.h"
#include "pose_fixtures.h"
#include "sim/scene_renderer.h"

namespace markers::testing_support {

// The bundled camera file and patterns, as the scene camera uses them.
struct BundledAssets {
  CameraParam camera;
  std::vector<std::string> patternFiles;
  std::vector<cv::Mat> patternCells;  // orientation 0 of each, 16 x 16 grey cells
  bool loaded = false;
};

inline const BundledAssets& bundledAssets() {
  static const BundledAssets assets = [] {
    BundledAssets a;
    const std::string data = TOBREL_DATA_DIR_FOR_TESTS;
    if (loadCameraParam(data + "/camera_640x480.dat", a.camera) != 0) return a;
    for (const char* name : {"tobrel-a", "tobrel-b", "tobrel-c"}) {
      const std::string file = data + "/patterns/" + name + ".patt";
      std::array<PatternGrid, config::kOrientations> grids{};
      if (!readPatternGrids(file, grids)) return a;
      cv::Mat cells(16, 16, CV_8UC1);
      for (int i = 0; i < 256; ++i) cells.data[i] = grids[0][3 * i];  // grey: the planes agree
      a.patternFiles.push_back(file);
      a.patternCells.push_back(cells);
    }
    a.loaded = true;
    return a;
  }();
  return assets;
}

// One view of an 80 mm marker of the first pattern.
struct RenderedView {
  double distance = 500.0;  // mm, along the camera's axis
  double tilt = 0.0;        // degrees the marker is turned away from facing the camera
  double tiltAxis = 0.0;    // degrees: the direction in the image of the axis it is turned about
  double turn = 0.0;        // degrees in its own plane
  double noise = 0.0;       // grey levels
  double blur = 0.6;        // pixels (sigma)
  double gradient = 0.0;    // lighting falloff across the picture, 0..1
  std::uint32_t seed = 1;   // noise
  // Where the marker's middle sits across the line of sight, mm; without
  // it, off the axis by a tenth of the distance in a direction of its own.
  std::optional<std::array<double, 2>> lateral;
};

inline constexpr double kViewMarkerWidth = 80.0;  // mm

// The table: 5 distances x 5 tilts x 4 turns, each with one of three
// picture qualities (sharp and clean; light noise and blur with a
// gradient; strong noise and blur with a stronger gradient), and the
// marker off the image centre by a tenth of its distance in a varying
// direction.
inline std::vector<RenderedView> accuracyViews() {
  std::vector<RenderedView> views;
  const double distances[] = {200.0, 350.0, 500.0, 700.0, 1000.0};
  const double tilts[] = {0.0, 15.0, 30.0, 45.0, 60.0};
  const double turns[] = {0.0, 37.0, 123.0, 251.0};
  struct Quality {
    double noise, blur, gradient;
  };
  const Quality qualities[] = {{0.0, 0.6, 0.0}, {2.0, 0.8, 0.1}, {4.0, 1.2, 0.25}};
  int index = 0;
  for (const double distance : distances) {
    for (const double tilt : tilts) {
      for (const double turn : turns) {
        RenderedView view;
        view.distance = distance;
        view.tilt = tilt;
        view.tiltAxis = 73.0 * index;
        view.turn = turn;
        const Quality& q = qualities[index % 3];
        view.noise = q.noise;
        view.blur = q.blur;
        view.gradient = q.gradient;
        view.seed = 1000u + static_cast<std::uint32_t>(index);
        views.push_back(view);
        ++index;
      }
    }
  }
  return views;
}

inline std::string describe(const RenderedView& v) {
  return std::to_string(static_cast<int>(v.distance)) + " mm, tilt " + std::to_string(static_cast<int>(v.tilt)) +
         ", turn " + std::to_string(static_cast<int>(v.turn)) + ", noise " + std::to_string(v.noise) + ", blur " +
         std::to_string(v.blur);
}

// The marker-to-camera transform of a view.
inline void viewTransform(const RenderedView& v, double transform[3][4]) {
  PoseSpec spec;
  const double axis = v.tiltAxis * kDegree;
  spec.tiltX = v.tilt * std::cos(axis);
  spec.tiltY = v.tilt * std::sin(axis);
  spec.spin = v.turn;
  // Off the axis by a tenth of the distance, in a direction of its own.
  const double direction = (v.tiltAxis + 40.0) * 1.7 * kDegree;
  spec.position[0] = v.lateral ? (*v.lateral)[0] : 0.1 * v.distance * std::cos(direction);
  spec.position[1] = v.lateral ? (*v.lateral)[1] : 0.08 * v.distance * std::sin(direction);
  spec.position[2] = v.distance;
  makeTransform(spec, transform);
}

// The view rendered in grey through the bundled camera; `truth` gets the
// true transform and corners.
inline cv::Mat renderView(const RenderedView& v, sim::MarkerTruth& truth) {
  const BundledAssets& assets = bundledAssets();
  sim::SceneMarker marker;
  marker.pattern = assets.patternCells.at(0);
  marker.width = kViewMarkerWidth;
  viewTransform(v, marker.transform);
  sim::SceneOptions options;
  options.width = assets.camera.xsize;
  options.height = assets.camera.ysize;
  options.supersample = 3;
  options.noiseSigma = v.noise;
  options.blurSigma = v.blur;
  options.gradient = v.gradient;
  options.seed = v.seed;
  std::vector<sim::MarkerTruth> truths;
  cv::Mat image = sim::renderScene(assets.camera, {marker}, options, &truths);
  truth = truths.at(0);
  return image;
}

// A tracker on the bundled camera with the bundled patterns, in `mode`.
inline bool setUpTracker(Tracker& tracker, TrackingMode mode) {
  const BundledAssets& assets = bundledAssets();
  if (!assets.loaded || !tracker.setCamera(assets.camera)) return false;
  for (const std::string& file : assets.patternFiles) {
    if (tracker.loadPattern(file) < 0) return false;
  }
  tracker.setMode(mode);
  return true;
}

// The detector's threshold for the rendered views.
inline constexpr int kViewThreshold = 100;

// What one detection of a view gave for the marker of pattern 0.
struct ViewResult {
  bool found = false;  // detected with id 0
  bool posed = false;  // and a pose was formed
  double transform[3][4] = {};
  double cornerError = 0.0;  // worst corner distance from the truth, observed pixels
  double centre[2] = {};     // the reported centre (centroid or refined), observed pixels
};

// Detects `image` with `tracker` and poses the marker of pattern 0.
inline ViewResult detectView(Tracker& tracker, const cv::Mat& image, const sim::MarkerTruth& truth) {
  ViewResult result;
  const MarkerInfo* list = nullptr;
  int count = 0;
  if (tracker.detectMarkers({image.data, image.cols, image.rows}, kViewThreshold, &list, &count) != 0) return result;
  for (int i = 0; i < count; ++i) {
    const MarkerInfo& m = list[i];
    if (m.id != 0) continue;
    result.found = true;
    const double origin[2] = {0.0, 0.0};
    result.posed = tracker.estimatePose(m, origin, kViewMarkerWidth, result.transform) >= 0.0;
    for (int k = 0; k < 4; ++k) {
      const double* v = m.vertex[((4 - m.dir + k) % 4 + 4) % 4];
      double ox, oy;
      idealToObserved(tracker.camera().dist, v[0], v[1], ox, oy);
      result.cornerError = std::max(result.cornerError, std::hypot(ox - truth.corners[k][0], oy - truth.corners[k][1]));
    }
    const double* centre = m.placement.refined ? m.placement.centre : m.pos;
    result.centre[0] = centre[0];
    result.centre[1] = centre[1];
    break;
  }
  return result;
}

// The value below which the given fraction of `values` lies (nearest rank).
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace markers::testing_support
