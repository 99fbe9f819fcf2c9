// Corner finding on contours: the split threshold, the three ways the four
// corners are found (one in each half, or both in one half split at its
// middle index), their failures, and the first-on-ties rules of the
// farthest points.
#include "markers/vertices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "marker_fixtures.h"
#include "markers/labeling.h"

namespace markers {
namespace {

using testing_support::Picture;

// A closed contour P_0 .. P_N through `corners` in turn, one point per step
// along each side's longer axis (rounded), with the closing copy P_N = P_0.
std::vector<ContourPoint> polygonContour(const std::vector<ContourPoint>& corners) {
  std::vector<ContourPoint> contour;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const ContourPoint from = corners[i];
    const ContourPoint to = corners[(i + 1) % corners.size()];
    const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y));
    for (int s = 0; s < steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      contour.push_back({static_cast<int>(std::lround(from.x + t * (to.x - from.x))),
                         static_cast<int>(std::lround(from.y + t * (to.y - from.y)))});
    }
  }
  contour.push_back(contour.front());
  return contour;
}

struct VertexCase {
  const char* name;
  std::vector<ContourPoint> corners;                // P_0 first, clockwise on the screen
  int area;                                         // 7500 gives the split threshold 100
  std::vector<std::pair<int, ContourPoint>> moved;  // contour points moved off their side
  bool found;
  std::array<int, 5> vertex;
};
void PrintTo(const VertexCase& c, std::ostream* os) { *os << c.name; }

class Vertices : public ::testing::TestWithParam<VertexCase> {};

TEST_P(Vertices, AreFoundAsTheSplitsDecide) {
  const VertexCase& c = GetParam();
  std::vector<ContourPoint> contour = polygonContour(c.corners);
  for (const auto& [index, point] : c.moved) contour[index] = point;
  int vertex[5] = {-1, -1, -1, -1, -1};
  ASSERT_EQ(findVertices(contour, c.area, vertex), c.found);
  if (!c.found) return;
  for (int k = 0; k < 5; ++k) EXPECT_EQ(vertex[k], c.vertex[k]) << "vertex " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Contours, Vertices,
    ::testing::Values(
        // P_0 and the point farthest from it are opposite corners: one
        // corner in each half.
        VertexCase{"OneCornerInEachHalf",
                   {{150, 150}, {50, 150}, {50, 50}, {150, 50}},
                   10000,
                   {},
                   true,
                   {0, 100, 200, 300, 400}},
        // The farthest point from P_0 is the next corner: both other corners
        // lie in the second half, split at (v1 + N) div 2 = 220.
        VertexCase{"TwoCornersInTheSecondHalf",
                   {{100, 40}, {0, 100}, {0, 0}, {100, 0}},
                   7000,
                   {},
                   true,
                   {0, 100, 200, 300, 340}},
        // Mirrored: the farthest point is the corner before P_0; both other
        // corners lie in the first half, split at v1 div 2 = 120.
        VertexCase{"TwoCornersInTheFirstHalf",
                   {{0, 40}, {0, 0}, {100, 0}, {100, 100}},
                   7000,
                   {},
                   true,
                   {0, 40, 140, 240, 340}},
        // A corner exactly at the middle index is the end of one split and
        // the start of the other: neither finds it.
        VertexCase{"CornerAtTheMiddleIndex", {{60, 40}, {0, 100}, {0, 0}, {60, 0}}, 4200, {}, false, {}},
        // A side point 10 pixels off its side: 10^2 is not above the
        // threshold 100.
        VertexCase{"BumpAtTheThreshold",
                   {{150, 150}, {50, 150}, {50, 50}, {150, 50}},
                   7500,
                   {{50, {100, 160}}},
                   true,
                   {0, 100, 200, 300, 400}},
        // 11 pixels off: a fifth corner.
        VertexCase{
            "BumpAboveTheThreshold", {{150, 150}, {50, 150}, {50, 50}, {150, 50}}, 7500, {{50, {100, 161}}}, false, {}},
        VertexCase{"Pentagon", {{150, 150}, {50, 150}, {50, 50}, {100, 20}, {150, 50}}, 10000, {}, false, {}},
        // Two points equally far from P_0, (50, 51) and then (51, 50): the
        // first is v1.
        VertexCase{"FarthestPointTieGoesToTheFirst",
                   {{150, 150}, {50, 150}, {50, 51}, {51, 50}, {150, 50}},
                   10000,
                   {},
                   true,
                   {0, 100, 199, 299, 399}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContourStart, TheFirstOfTwoFarthestPointsComesFirst) {
  // A square whose bottom-right pixel is light: (149, 148) and (148, 149)
  // lie equally far from the first pixel (50, 50); the clockwise trace
  // meets (149, 148) first.
  Picture p(200, 200);
  p.fill(50, 50, 150, 150, 0).set(149, 149, 255);
  Labeler labels;
  ASSERT_TRUE(labels.label(p.bytes.data(), p.width, p.height, 100));
  ASSERT_EQ(labels.regions().size(), 1u);
  std::vector<ContourPoint> contour;
  ASSERT_TRUE(traceContour(labels, 1, contour));
  EXPECT_EQ(contour.front().x, 149);
  EXPECT_EQ(contour.front().y, 148);
  EXPECT_EQ(contour.back().x, 149);
  EXPECT_EQ(contour.back().y, 148);
}

}  // namespace
}  // namespace markers
