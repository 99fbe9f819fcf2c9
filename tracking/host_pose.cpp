#include "tracking/host_pose.h"

#include <algorithm>
#include <cmath>

#include "markers/pose.h"

namespace tobrel::tracking {
namespace {

// Quaternion of the tracker's convention (that of the transposed rotation,
// scalar last, scalar not negative) from the largest diagonal element of
// the rotation: sound where the trace is near -1, unlike the trace formula.
void quaternionFromDiagonal(const double m[3][4], double q[4]) {
  // a = transpose of the rotation; the standard formulas applied to it.
  const auto a = [m](int row, int col) { return m[col][row]; };
  double x, y, z, w;
  if (a(0, 0) >= a(1, 1) && a(0, 0) >= a(2, 2)) {
    const double s = std::sqrt(std::max(0.0, 1.0 + a(0, 0) - a(1, 1) - a(2, 2))) * 2.0;
    x = s / 4.0;
    y = (a(0, 1) + a(1, 0)) / s;
    z = (a(0, 2) + a(2, 0)) / s;
    w = (a(2, 1) - a(1, 2)) / s;
  } else if (a(1, 1) >= a(2, 2)) {
    const double s = std::sqrt(std::max(0.0, 1.0 + a(1, 1) - a(0, 0) - a(2, 2))) * 2.0;
    x = (a(0, 1) + a(1, 0)) / s;
    y = s / 4.0;
    z = (a(1, 2) + a(2, 1)) / s;
    w = (a(0, 2) - a(2, 0)) / s;
  } else {
    const double s = std::sqrt(std::max(0.0, 1.0 + a(2, 2) - a(0, 0) - a(1, 1))) * 2.0;
    x = (a(0, 2) + a(2, 0)) / s;
    y = (a(1, 2) + a(2, 1)) / s;
    z = s / 4.0;
    w = (a(1, 0) - a(0, 1)) / s;
  }
  const double sign = w < 0.0 ? -1.0 : 1.0;
  q[0] = sign * x;
  q[1] = sign * y;
  q[2] = sign * z;
  q[3] = sign * w;
}

}  // namespace

HostPose hostPoseOf(const double transform[3][4]) {
  double quat[4] = {};
  double pos[3] = {};
  // The trace formula divides by the square root of trace + 1, which for a
  // half turn is 0 plus rounding: there its quaternion is noise, far from
  // unit length. Below this bound (within about 0.06 degrees of a half
  // turn) the diagonal formula takes over; above it both agree to rounding.
  constexpr double kTraceFormulaLimit = 1e-6;
  const double tracePlusOne = transform[0][0] + transform[1][1] + transform[2][2] + 1.0;
  if (!(tracePlusOne >= kTraceFormulaLimit) || markers::transformToQuatPos(transform, quat, pos) != 0) {
    quaternionFromDiagonal(transform, quat);
    pos[0] = transform[0][3];
    pos[1] = transform[1][3];
    pos[2] = transform[2][3];
  }
  HostPose pose;
  pose.position[0] = static_cast<float>(kHostPositionScale * pos[0]);
  pose.position[1] = static_cast<float>(kHostPositionScale * pos[1]);
  pose.position[2] = static_cast<float>(pos[2]);
  pose.rotation[0] = static_cast<float>(quat[0]);
  pose.rotation[1] = static_cast<float>(quat[1]);
  pose.rotation[2] = static_cast<float>(-quat[2]);
  pose.rotation[3] = static_cast<float>(quat[3]);
  return pose;
}

void transformFromHostPose(const float position[3], const float rotation[4], double out[3][4]) {
  double x = rotation[0];
  double y = rotation[1];
  double z = -static_cast<double>(rotation[2]);
  double w = rotation[3];
  const double norm = std::sqrt(x * x + y * y + z * z + w * w);
  if (norm > 0.0) {
    x /= norm;
    y /= norm;
    z /= norm;
    w /= norm;
  } else {
    w = 1.0;
  }
  // R(q) is the standard rotation of (x, y, z, w); the transform's rotation is its transpose.
  const double r[3][3] = {
      {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
      {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
      {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)},
  };
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) out[row][column] = r[column][row];
  }
  out[0][3] = position[0] / kHostPositionScale;
  out[1][3] = position[1] / kHostPositionScale;
  out[2][3] = position[2];
}

}  // namespace tobrel::tracking
