#include "markers/matching.h"

#include <gtest/gtest.h>

#include <string>

#include "marker_fixtures.h"

namespace markers {
namespace {

using testing_support::patternText;
using testing_support::quadrantPatternText;
using testing_support::ScratchDir;

// The sampled grid of orientation h of the quadrant pattern, with an
// optional change of contrast.
PatternGrid quadrantGrid(int h, int dark = 0, int light = 255) {
  PatternGrid grid{};
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      int rr = r, cc = c;
      for (int turn = 0; turn < h; ++turn) {  // T(h+1)[r][c] = T(h)[c][15 - r]
        const int nr = cc, nc = 15 - rr;
        rr = nr;
        cc = nc;
      }
      const auto v = static_cast<std::uint8_t>(rr < 8 && cc < 8 ? dark : light);
      for (int k = 0; k < 3; ++k) grid[(r * 16 + c) * 3 + k] = v;
    }
  }
  return grid;
}

TEST(Matching, EachOrientationOfTheTemplateIsFound) {
  ScratchDir dir;
  PatternTable table;
  ASSERT_EQ(table.load(dir.write("q.patt", quadrantPatternText())), 0);
  for (int h = 0; h < 4; ++h) {
    const PatternMatch match = matchPattern(quadrantGrid(h, 40, 220), table);
    EXPECT_EQ(match.id, 0);
    EXPECT_EQ(match.dir, h);
    EXPECT_NEAR(match.cf, 1.0, 1e-4);  // contrast hardly matters (integer means)
  }
}

TEST(Matching, TiesGoToTheLowestSlotAndOrientation) {
  ScratchDir dir;
  PatternTable table;
  // Slot 0: a vertical stripe pattern that matches orientations 0 and 2
  // equally (it is symmetric under a half turn).
  const std::string stripes = patternText([](int, int c) { return c < 4 || c >= 12 ? 0 : 255; });
  ASSERT_EQ(table.load(dir.write("s.patt", stripes)), 0);
  ASSERT_EQ(table.load(dir.file("s.patt")), 1);
  PatternGrid grid{};
  for (int cell = 0; cell < 256; ++cell) {
    const int c = cell % 16;
    for (int k = 0; k < 3; ++k) grid[cell * 3 + k] = c < 4 || c >= 12 ? 0 : 255;
  }
  const PatternMatch match = matchPattern(grid, table);
  EXPECT_EQ(match.id, 0);
  EXPECT_EQ(match.dir, 0);
  EXPECT_NEAR(match.cf, 1.0, 1e-12);
  // After freeing slot 0 the copy in slot 1 wins.
  ASSERT_EQ(table.free(0), 1);
  EXPECT_EQ(matchPattern(grid, table).id, 1);
}

TEST(Matching, UniformNoPatternAndNegativeCorrelation) {
  ScratchDir dir;
  PatternTable table;
  PatternGrid uniform;
  uniform.fill(90);
  PatternMatch m = matchPattern(uniform, table);
  EXPECT_EQ(m.id, 0);
  EXPECT_EQ(m.dir, 0);
  EXPECT_EQ(m.cf, -1.0);
  // No pattern loaded: nothing correlates.
  m = matchPattern(quadrantGrid(0), table);
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.dir, -1);
  EXPECT_EQ(m.cf, 0.0);
  // A centred square, the same in every orientation, against its inverse:
  // the correlation is -1 everywhere, which is no match.
  const auto centre = [](int r, int c) { return r >= 4 && r < 12 && c >= 4 && c < 12; };
  ASSERT_EQ(table.load(dir.write("centre.patt", patternText([&](int r, int c) { return centre(r, c) ? 0 : 255; }))), 0);
  PatternGrid inverted{};
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      for (int k = 0; k < 3; ++k) inverted[(r * 16 + c) * 3 + k] = centre(r, c) ? 255 : 0;
    }
  }
  m = matchPattern(inverted, table);
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.cf, 0.0);
}

}  // namespace
}  // namespace markers
