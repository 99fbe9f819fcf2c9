#include "sim/scene_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace sim {
namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 c{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) c[r][j] += a[r][k] * b[k][j];
    }
  }
  return c;
}

Matrix3 rotationX(double a) { return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }
Matrix3 rotationY(double a) { return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }
Matrix3 rotationZ(double a) { return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }

// 0 outside [start, start + length) of each period, rising smoothly to 1 in
// the middle of that window and falling back.
double excursion(double t, double period, double start, double length) {
  const double s = (std::fmod(t, period) - start) / length;
  if (s <= 0.0 || s >= 1.0) return 0.0;
  const double v = std::sin(std::numbers::pi * s);
  return v * v;
}

}  // namespace

void markerTransform(int i, int count, double t, const markers::CameraParam& camera, double out[3][4]) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  const double width = camera.xsize;
  const double height = camera.ysize;
  const double phase = kTwoPi * i / count;
  // More than three lanes are narrower: the markers stay further away.
  const double crowding = std::max(1.0, count / 3.0);
  const double depth = crowding * (630.0 + 200.0 * std::sin(kTwoPi * t / 9.0 + phase));
  const double lane = 0.9 * width / std::max(count, 3);
  double x = width / 2.0 + (i - (count - 1) / 2.0) * lane + 0.03 * width * std::sin(kTwoPi * t / 7.0 + 1.3 * i);
  double y = height / 2.0 + 0.16 * height * std::sin(kTwoPi * t / 5.5 + 0.7 + 2.1 * i);

  // Each marker's 2.5-second excursion starts at its own time of the cycle.
  const double stagger = count > 1 ? std::min(4.5, 10.5 / (count - 1)) : 0.0;
  const double away = excursion(t, kPathPeriod, 2.0 + stagger * i, 2.5);
  if (i == 0) {
    x -= 0.75 * width * away;
  } else if (i == count - 1) {
    x += 0.75 * width * away;
  } else if (i == 1) {
    y -= 0.9 * height * away;
  } else {
    y += 0.9 * height * away;
  }

  const double turn = (i % 2 ? -1.0 : 1.0) * kTwoPi * t / 12.0 + 0.9 * i;
  const double tiltX = 0.55 * std::sin(kTwoPi * t / 6.5 + i);
  const double tiltY = 0.45 * std::sin(kTwoPi * t / 8.0 + 2.0 * i);
  // Facing the camera: marker x along camera x, marker y up (camera -y),
  // marker z towards the camera (camera -z).
  const Matrix3 facing{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  const Matrix3 rotation = multiply(multiply(multiply(rotationX(tiltX), rotationY(tiltY)), facing), rotationZ(turn));

  const double fx = camera.mat[0][0];
  const double fy = camera.mat[1][1];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = rotation[r][c];
  }
  out[0][3] = (x - camera.mat[0][2]) * depth / fx;
  out[1][3] = (y - camera.mat[1][2]) * depth / fy;
  out[2][3] = depth;
}

}  // namespace sim
