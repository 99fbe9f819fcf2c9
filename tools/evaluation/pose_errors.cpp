/*
 * Measures how far an estimated pose or set of corners lies from the true one.
 */
#include "tools/evaluation/pose_errors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tools {

double rotationErrorDegrees(const double a[3][4], const double b[3][4]) {
  // trace(a^T b) = 1 + 2 cos(angle)
  double trace = 0.0;
  // The sum of elementwise products equals trace(a^T b), so no matrix product is needed.
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) trace += a[row][column] * b[row][column];
  }
  // Rounding can push the cosine just past 1 for equal rotations, and acos would then give NaN.
  const double cosine = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(cosine) * 180.0 / std::numbers::pi;
}

double translationError(const double a[3][4], const double b[3][4]) {
  const double dx = a[0][3] - b[0][3];
  const double dy = a[1][3] - b[1][3];
  const double dz = a[2][3] - b[2][3];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

CornerMatch matchCorners(const double detected[4][2], const double truth[4][2]) {
  CornerMatch best;
  best.mean = INFINITY;
  for (int shift = 0; shift < 4; ++shift) {
    double sum = 0.0;
    double worst = 0.0;
    for (int k = 0; k < 4; ++k) {
      // With shift 1, truth corners 0 to 3 meet detected corners 1, 2, 3 and 0. Reversed orders
      // are not tried.
      const double* d = detected[(k + shift) % 4];
      const double distance = std::hypot(d[0] - truth[k][0], d[1] - truth[k][1]);
      sum += distance;
      worst = std::max(worst, distance);
    }
    if (sum / 4.0 < best.mean) best = CornerMatch{sum / 4.0, worst, shift};
  }
  return best;
}

}  // namespace tools
