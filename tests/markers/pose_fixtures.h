// Poses, ideal marker records, the quadrant pattern's cells and pose
// comparisons for the tracker's tests.
#pragma once

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "marker_fixtures.h"
#include "markers/camera_param.h"
#include "markers/marker_info.h"
#include "sim/scene_renderer.h"

namespace markers::testing_support {

inline constexpr double kDegree = 3.14159265358979323846 / 180.0;

// A marker facing the camera (its x to the right, y up in the image, z
// towards the camera), turned by `spin` about its own z axis, then tilted
// about the camera's y axis by `tiltY` and its x axis by `tiltX` (degrees),
// with its centre at `position`.
struct PoseSpec {
  double tiltX = 0.0;
  double tiltY = 0.0;
  double spin = 0.0;
  double position[3] = {0.0, 0.0, 500.0};
};

inline void makeTransform(const PoseSpec& spec, double transform[3][4]) {
  const double ax = spec.tiltX * kDegree, ay = spec.tiltY * kDegree, az = spec.spin * kDegree;
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(ax), -std::sin(ax)}, {0, std::sin(ax), std::cos(ax)}};
  const double ry[3][3] = {{std::cos(ay), 0, std::sin(ay)}, {0, 1, 0}, {-std::sin(ay), 0, std::cos(ay)}};
  const double rz[3][3] = {{std::cos(az), -std::sin(az), 0}, {std::sin(az), std::cos(az), 0}, {0, 0, 1}};
  const double faceOn[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  const auto multiply = [](const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        out[r][c] = 0.0;
        for (int i = 0; i < 3; ++i) out[r][c] += a[r][i] * b[i][c];
      }
    }
  };
  double a[3][3], b[3][3], r[3][3];
  multiply(rx, ry, a);
  multiply(a, rz, b);
  multiply(b, faceOn, r);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) transform[row][col] = r[row][col];
    transform[row][3] = spec.position[row];
  }
}

// The quadrant pattern (quadrantPatternText()) as the 16 x 16 grey cells
// the scene renderer draws.
inline cv::Mat quadrantCells() {
  cv::Mat cells(16, 16, CV_8UC1, cv::Scalar(255));
  cells(cv::Rect(0, 0, 8, 8)).setTo(0);
  return cells;
}

// A marker of the quadrant pattern, `width` wide, placed by `pose`.
inline sim::SceneMarker quadrantMarker(double width, const PoseSpec& pose) {
  sim::SceneMarker marker;
  marker.pattern = quadrantCells();
  marker.width = width;
  makeTransform(pose, marker.transform);
  return marker;
}

// Ideal image position of a marker point through the camera matrix.
inline void projectIdeal(const CameraParam& camera, const double transform[3][4], double x, double y, double out[2]) {
  double p[3], h[3];
  for (int r = 0; r < 3; ++r) p[r] = transform[r][0] * x + transform[r][1] * y + transform[r][3];
  for (int r = 0; r < 3; ++r) {
    h[r] = camera.mat[r][0] * p[0] + camera.mat[r][1] * p[1] + camera.mat[r][2] * p[2] + camera.mat[r][3];
  }
  out[0] = h[0] / h[2];
  out[1] = h[1] / h[2];
}

// The record a perfect detector would report for the marker: exact ideal
// corners, numbered so that `dir` is the matched orientation, and the side
// lines through them.
inline MarkerInfo idealMarker(const CameraParam& camera, const double transform[3][4], double width, int dir) {
  MarkerInfo marker;
  marker.id = 0;
  marker.dir = dir;
  marker.cf = 1.0;
  const double h = width / 2.0;
  const double points[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
  for (int k = 0; k < 4; ++k) {
    projectIdeal(camera, transform, points[k][0], points[k][1], marker.vertex[((4 - dir + k) % 4 + 4) % 4]);
  }
  for (int i = 0; i < 4; ++i) {
    const double* from = marker.vertex[i];
    const double* to = marker.vertex[(i + 1) % 4];
    const double length = std::hypot(to[0] - from[0], to[1] - from[1]);
    const double ex = (to[0] - from[0]) / length, ey = (to[1] - from[1]) / length;
    marker.line[i][0] = ey;
    marker.line[i][1] = -ex;
    marker.line[i][2] = -(ey * from[0] - ex * from[1]);
  }
  return marker;
}

// Distance between the translations relative to the true distance.
inline double relativeTranslationError(const double estimate[3][4], const double truth[3][4]) {
  double error = 0.0, norm = 0.0;
  for (int r = 0; r < 3; ++r) {
    error += (estimate[r][3] - truth[r][3]) * (estimate[r][3] - truth[r][3]);
    norm += truth[r][3] * truth[r][3];
  }
  return std::sqrt(error / norm);
}

// Angle of the rotation between the two, degrees.
inline double rotationErrorDegrees(const double estimate[3][4], const double truth[3][4]) {
  double trace = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) trace += estimate[r][c] * truth[r][c];
  }
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) / kDegree;
}

}  // namespace markers::testing_support
