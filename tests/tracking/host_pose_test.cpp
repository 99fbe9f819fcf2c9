// The host's pose convention: what the results export for a transform,
// also at and near a half turn where the tracker's quaternion formula fails.
#include "tracking/host_pose.h"

#include <cmath>
#include <ostream>

#include <gtest/gtest.h>

#include "markers/pose.h"

namespace {

using namespace tobrel::tracking;

TEST(HostPose, ScalesXAndYByMinusOneAndAHalfAndNegatesTheThirdQuaternionElement) {
  // A quarter turn about z with the translation (2, -1, 50): the tracker's
  // quaternion is (0, 0, 0.7071, 0.7071).
  const double t[3][4] = {{0, 1, 0, 2}, {-1, 0, 0, -1}, {0, 0, 1, 50}};
  const HostPose pose = hostPoseOf(t);
  EXPECT_FLOAT_EQ(pose.position[0], -3.0f);
  EXPECT_FLOAT_EQ(pose.position[1], 1.5f);
  EXPECT_FLOAT_EQ(pose.position[2], 50.0f);
  EXPECT_FLOAT_EQ(pose.rotation[0], 0.0f);
  EXPECT_FLOAT_EQ(pose.rotation[1], 0.0f);
  EXPECT_FLOAT_EQ(pose.rotation[2], static_cast<float>(-std::sqrt(0.5)));
  EXPECT_FLOAT_EQ(pose.rotation[3], static_cast<float>(std::sqrt(0.5)));
}

struct HalfTurnCase {
  double t[3][4];
  float rotation[4];  // host rotation, up to the sign of the whole quaternion
};
void PrintTo(const HalfTurnCase& c, std::ostream* os) {
  *os << "translation " << c.t[0][3] << ", " << c.t[1][3] << ", " << c.t[2][3];
}

class HalfTurnPose : public ::testing::TestWithParam<HalfTurnCase> {};

TEST_P(HalfTurnPose, GetsItsOwnRotationWhereTheTraceFormulaRefuses) {
  // A marker facing the camera is a half turn about an axis in the image
  // plane: trace + 1 is 0 or rounds to either side of it.
  const HalfTurnCase& c = GetParam();
  const HostPose pose = hostPoseOf(c.t);
  EXPECT_FLOAT_EQ(pose.position[0], static_cast<float>(-1.5 * c.t[0][3]));
  EXPECT_FLOAT_EQ(pose.position[1], static_cast<float>(-1.5 * c.t[1][3]));
  EXPECT_FLOAT_EQ(pose.position[2], static_cast<float>(c.t[2][3]));
  const float sign = pose.rotation[0] * c.rotation[0] + pose.rotation[1] * c.rotation[1] +
                                 pose.rotation[2] * c.rotation[2] + pose.rotation[3] * c.rotation[3] <
                             0.0f
                         ? -1.0f
                         : 1.0f;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(pose.rotation[i], sign * c.rotation[i], 1e-6f) << i;
}

const double kHalf = std::sqrt(0.5);

// Rz(a) Ry(pi) Rz(c - a) with the pose's angle formulas (b = pi), the
// translation (1, 2, 500).
HalfTurnCase faceOnCase(double a, double cDegrees) {
  const double c = cDegrees * 3.14159265358979323846 / 180.0;
  const double b = 3.14159265358979323846;
  HalfTurnCase hc{};
  double rotation[3][3];
  markers::rotationFromAngles(a, b, c, rotation);
  double(&r)[3][4] = hc.t;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r[row][col] = rotation[row][col];
  }
  r[0][3] = 1.0;
  r[1][3] = 2.0;
  r[2][3] = 500.0;
  // That is the half turn about (cos h, sin h, 0) with h = a - c / 2 + pi / 2.
  const double h = a - c / 2.0 + b / 2.0;
  hc.rotation[0] = static_cast<float>(std::cos(h));
  hc.rotation[1] = static_cast<float>(std::sin(h));
  return hc;
}

INSTANTIATE_TEST_SUITE_P(Transforms, HalfTurnPose,
                         ::testing::Values(
                             // About x, trace + 1 exactly 0.
                             HalfTurnCase{{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 5}}, {1, 0, 0, 0}},
                             // About x with trace + 1 rounded up to 1.1e-16: the trace formula
                             // gives a quaternion of length 1e-8.
                             HalfTurnCase{{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -0.99999999999999989, 5}}, {1, 0, 0, 0}},
                             // The face-on rotation of angles (a, b, c) = (-0.5, pi, 10 degrees)
                             // as the pose builds it: a half turn about an axis in the image
                             // plane, its trace + 1 rounded to 1.1e-16.
                             faceOnCase(-0.5, 10.0),
                             // About y.
                             HalfTurnCase{{{-1, 0, 0, 3}, {0, 1, 0, -4}, {0, 0, -1, 60}}, {0, 1, 0, 0}},
                             // About the diagonal (x + y) / sqrt 2: rows (0 1 0), (1 0 0), (0 0 -1).
                             HalfTurnCase{{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, -1, 40}},
                                          {static_cast<float>(kHalf), static_cast<float>(kHalf), 0, 0}}));

}  // namespace
