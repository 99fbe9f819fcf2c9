/*
 * Checks the direction and corner computations against answers known independently. The direction
 * tests compare principalDirection with an angle formula, then pin down the inputs that must give
 * an exact axis or a zero vector. That zero vector returns in the last intersectLines check, where
 * lines without a direction must be refused.
 */
#include "markers/marker_lines.h"

#include <gtest/gtest.h>

#include <cmath>

namespace markers {
namespace {

constexpr double kEigenTolerance = 1e-12;

TEST(PrincipalDirection, AgreesWithTheClosedFormAndItsSignRule) {
  struct Case {
    double p, q, r;
  };
  const Case cases[] = {{4.0, 1.0, 0.5},    {1.0, 4.0, 0.5},     {2.0, 2.0, 1.0},   {3.0, 1.0, -2.0},
                        {1e-3, 5e-4, 2e-4}, {100.0, 0.01, -3.0}, {0.01, 100.0, 3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    double ex, ey;
    principalDirection(c.p, c.q, c.r, ex, ey);
    // Closed form: angle of the major axis.
    const double angle = 0.5 * std::atan2(2.0 * c.r, c.p - c.q);
    double tx = std::cos(angle), ty = std::sin(angle);
    // An axis has two opposite unit vectors, so the larger moment picks one: x is not negative
    // when p >= q, otherwise y is not.
    if ((c.p >= c.q && tx < 0) || (c.p < c.q && ty < 0)) {
      tx = -tx;
      ty = -ty;
    }
    EXPECT_NEAR(ex, tx, kEigenTolerance);
    EXPECT_NEAR(ey, ty, kEigenTolerance);
    EXPECT_NEAR(ex * ex + ey * ey, 1.0, kEigenTolerance);
  }
}

TEST(PrincipalDirection, ExactAxesAndDegenerateMoments) {
  double ex, ey;
  principalDirection(5.0, 1.0, 5e-7, ex, ey);  // |r| <= 1e-6 (|p| + |q|)
  // The limit here is 1e-6 * 6 = 6e-6, so r counts as zero; without that cut ey would be about
  // 1.25e-7.
  EXPECT_EQ(ex, 1.0);
  EXPECT_EQ(ey, 0.0);
  principalDirection(1.0, 5.0, -5e-7, ex, ey);
  EXPECT_EQ(ex, 0.0);
  EXPECT_EQ(ey, 1.0);
  principalDirection(0.0, 0.0, 0.0, ex, ey);  // all points equal
  EXPECT_EQ(ex, 0.0);
  EXPECT_EQ(ey, 0.0);
}

TEST(IntersectLines, CornersOfASquareAndParallelSides) {
  // Sides of the square 0 <= x, y <= 10: y = 10, x = 0, y = 0, x = 10.
  double lines[4][3] = {{0, -1, 10}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 10}};
  double corners[4][2];
  ASSERT_TRUE(intersectLines(lines, corners));
  // Corner i joins side i and the side before it: corner 0 is y = 10 (side 0) with x = 10 (side
  // 3).
  const double expected[4][2] = {{10, 10}, {0, 10}, {0, 0}, {10, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(corners[i][0], expected[i][0]) << i;
    EXPECT_DOUBLE_EQ(corners[i][1], expected[i][1]) << i;
  }
  lines[1][0] = 0;  // side 1 parallel to side 0
  lines[1][1] = 1;
  EXPECT_FALSE(intersectLines(lines, corners));
  double zero[4][3] = {};  // a failed direction gives a = b = 0
  EXPECT_FALSE(intersectLines(zero, corners));
}

}  // namespace
}  // namespace markers
