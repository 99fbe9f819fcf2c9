#include "markers/pattern_sampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

#include "marker_fixtures.h"
#include "markers/matching.h"
#include "reference_sampling.h"

namespace markers {
namespace {

using testing_support::Picture;

// A marker drawn axis-aligned with a cell size of `cell` pixels: outer
// square 32 cells wide from (x0, y0); the central 16 x 16 cells carry
// value(r, c). Returns the contour points at the four corners, clockwise
// from the bottom-right one (as the contour tracer numbers them).
void drawMarker(Picture& p, int x0, int y0, int cell, int (*value)(int r, int c), ContourPoint (&corners)[4]) {
  const int side = 32 * cell;
  p.fill(x0, y0, x0 + side, y0 + side, 0);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int x = x0 + (8 + c) * cell, y = y0 + (8 + r) * cell;
      p.fill(x, y, x + cell, y + cell, static_cast<std::uint8_t>(value(r, c)));
    }
  }
  corners[0] = {x0 + side - 1, y0 + side - 1};
  corners[1] = {x0, y0 + side - 1};
  corners[2] = {x0, y0};
  corners[3] = {x0 + side - 1, y0};
}

// The homography spans the contour's pixel centres, half a pixel inside the
// drawn square on each side, so samples of a cell may fall into the
// neighbouring cell row; a cell then shows the mean of two rows (15 apart).
constexpr int kMixedCells = 8;

int gradientCell(int r, int c) { return r * 15 + c; }

TEST(PatternSampling, RowsRunFromTheFirstCornerTowardsTheLast) {
  for (int cell : {2, 4, 8}) {  // 16, 32 and 64 samples per axis
    SCOPED_TRACE(cell);
    Picture p(400, 300);
    ContourPoint corners[4];
    drawMarker(p, 20, 20, cell, gradientCell, corners);
    PatternGrid grid;
    ASSERT_TRUE(samplePattern(p.bytes.data(), p.width, p.height, corners, grid));
    // Corner 0 is the bottom-right: row 0 of the grid runs along the bottom
    // edge from right to left, so cell (r, c) shows pattern cell (15 - r, 15 - c).
    int exact = 0;
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) {
        const int sampled = grid[(r * 16 + c) * 3];
        EXPECT_EQ(sampled, grid[(r * 16 + c) * 3 + 1]);
        EXPECT_EQ(sampled, grid[(r * 16 + c) * 3 + 2]);
        EXPECT_NEAR(sampled, gradientCell(15 - r, 15 - c), kMixedCells) << r << "," << c;
        exact += sampled == gradientCell(15 - r, 15 - c);
      }
    }
    // Along the columns the samples land in their own cells.
    EXPECT_GE(exact, 16);
  }
}

TEST(PatternSampling, DegenerateCornersGiveNoHomography) {
  Picture p(100, 100);
  const ContourPoint same[4] = {{50, 50}, {50, 50}, {50, 50}, {50, 50}};
  const ContourPoint collinear[4] = {{10, 10}, {20, 20}, {30, 30}, {40, 40}};
  PatternGrid grid;
  EXPECT_FALSE(samplePattern(p.bytes.data(), 100, 100, same, grid));
  EXPECT_FALSE(samplePattern(p.bytes.data(), 100, 100, collinear, grid));
}

TEST(PatternSampling, SamplesOutsideTheImageDarkenTheirCells) {
  Picture p(100, 100, 200);
  // A quadrilateral far larger than the image: most samples fall outside,
  // some at coordinates beyond any int.
  const int big = std::numeric_limits<int>::max() / 2;
  const ContourPoint huge[4] = {{big, big}, {-big, big}, {-big, -big}, {big, -big}};
  PatternGrid grid;
  ASSERT_TRUE(samplePattern(p.bytes.data(), 100, 100, huge, grid));
  int dark = 0;
  for (std::uint8_t v : grid) dark += v == 0;
  EXPECT_GT(dark, 0);
  // A square half outside on the left: its left cells are darkened.
  const ContourPoint half[4] = {{49, 79}, {-50, 79}, {-50, -20}, {49, -20}};
  ASSERT_TRUE(samplePattern(p.bytes.data(), 100, 100, half, grid));
  EXPECT_EQ(grid[(8 * 16 + 0) * 3], 200);  // column 0 runs from corner 0 (right)
  EXPECT_EQ(grid[(8 * 16 + 15) * 3], 0);   // the far column lies left of the image
  // 64 samples per axis, sample i at x = 24.25 - 0.7734 (i + 0.5): samples 31
  // (x = -0.11) and 32 (x = -0.89) truncate to column 0 and count as
  // inside; 33 and on lie outside. Cell column 7 (samples 28..31) is whole,
  // column 8 (32..35) has one sample column of four inside.
  EXPECT_EQ(grid[(8 * 16 + 7) * 3], 200);
  EXPECT_EQ(grid[(8 * 16 + 8) * 3], 50);
}

// The samples per cell show in cells cut by the image's left edge: on a
// uniform image of 200 a cell reads 200 times the share of its samples
// inside. The squares are turned (side vector (side, tilt)), so that the
// cut runs between samples of one cell somewhere.
struct GridCase {
  int side, tilt;                  // side vector (side, tilt): squared length side^2 + tilt^2
  std::vector<int> allowedValues;  // every cell reads one of these
  std::vector<int> coarserValues;  // some cell reads a value not among these (a coarser grid's)
};
void PrintTo(const GridCase& c, std::ostream* os) { *os << "squared side " << c.side * c.side + c.tilt * c.tilt; }

const std::vector<int> kOneSample = {0, 200};
const std::vector<int> kFourSamples = {0, 50, 100, 150, 200};
const std::vector<int> kSixteenSamples = {0, 12, 25, 37, 50, 62, 75, 87, 100, 112, 125, 137, 150, 162, 175, 187, 200};

class SamplingGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(SamplingGrid, HasTheSamplesPerCellOfTheSideLength) {
  const GridCase c = GetParam();
  Picture p(100, 140, 200);
  const ContourPoint q0{c.side / 2, 20 + c.side};
  const ContourPoint q1{q0.x - c.side, q0.y + c.tilt};
  const ContourPoint q2{q1.x - c.tilt, q1.y - c.side};
  const ContourPoint q3{q0.x - c.tilt, q0.y - c.side};
  const ContourPoint corners[4] = {q0, q1, q2, q3};
  PatternGrid grid;
  ASSERT_TRUE(samplePattern(p.bytes.data(), p.width, p.height, corners, grid));
  const auto among = [](const std::vector<int>& values, int v) {
    return std::find(values.begin(), values.end(), v) != values.end();
  };
  bool finer = c.coarserValues.empty();
  for (int cell = 0; cell < 256; ++cell) {
    const int v = grid[cell * 3];
    EXPECT_TRUE(among(c.allowedValues, v)) << "cell " << cell << " reads " << v;
    finer = finer || !among(c.coarserValues, v);
  }
  EXPECT_TRUE(finer) << "no cell shows more samples than a coarser grid";
}

// 16 samples per axis up to a squared side of 1027, 32 up to 4099, then 64:
// 1, 4 or 16 samples per cell.
INSTANTIATE_TEST_SUITE_P(SideLengths, SamplingGrid,
                         ::testing::Values(GridCase{32, 0, kOneSample, {}},                    // 1024
                                           GridCase{32, 1, kOneSample, {}},                    // 1025
                                           GridCase{32, 2, kFourSamples, kOneSample},          // 1028
                                           GridCase{64, 0, kFourSamples, kOneSample},          // 4096
                                           GridCase{56, 31, kFourSamples, kOneSample},         // 4097
                                           GridCase{62, 16, kSixteenSamples, kFourSamples}));  // 4100

// The sampler against ARToolKit's per-sample formula over random images and
// quadrilaterals of every grid size, turned, partly or wholly outside the
// image, huge and degenerate: the same cells to the byte, and the same
// refusals.
TEST(PatternSampling, AgreesWithThePerSampleFormula) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Picture p(300, 200);
  for (std::uint8_t& v : p.bytes) v = static_cast<std::uint8_t>(random());
  int sampled = 0;
  for (int round = 0; round < 3000; ++round) {
    const double cx = unit(random) * 400 - 50, cy = unit(random) * 300 - 50;
    const double radius = 5 + unit(random) * (round % 9 == 0 ? 5000 : 90);
    const double turn = unit(random) * 6.3;
    ContourPoint corners[4];
    for (int k = 0; k < 4; ++k) {
      const double angle = turn + k * 1.5708 + (unit(random) - 0.5) * 0.8;
      const double r = radius * (0.6 + unit(random) * 0.8);
      corners[k] = {static_cast<int>(cx + r * std::cos(angle)), static_cast<int>(cy + r * std::sin(angle))};
    }
    if (round % 101 == 0) corners[3] = corners[2];
    PatternGrid fast{}, reference{};
    const bool fastOk = samplePattern(p.bytes.data(), p.width, p.height, corners, fast);
    const bool referenceOk =
        testing_support::referenceSamplePattern(p.bytes.data(), p.width, p.height, corners, reference);
    ASSERT_EQ(fastOk, referenceOk) << "round " << round;
    if (fastOk) {
      ASSERT_EQ(fast, reference) << "round " << round;
    }
    sampled += fastOk;
  }
  EXPECT_GT(sampled, 2500);
}

}  // namespace
}  // namespace markers
