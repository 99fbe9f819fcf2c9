/*
 * Tests the labeller that groups the dark pixels of a grey image into numbered regions. Small
 * painted pictures are checked against figures worked out by hand. Random ones are checked against
 * PixelScan, a slow second implementation that opens and merges labels pixel by pixel, so the two
 * must agree on provisional labels as well as on final regions. Other tests cover borders,
 * thresholds, tiny sizes, reuse of one labeller and the label limit.
 */
#include "markers/labeling.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "marker_fixtures.h"

namespace markers {
namespace {

using testing_support::Picture;

// Bounds are inclusive, whereas the upper corner given to fill is exclusive: fill(5, 3, 8, 25)
// covers 3 by 22 pixels, so area 66, x 5 to 7, y 3 to 24, centroid (6, 13.5).
struct ExpectedRegion {
  int area;
  int xmin, xmax, ymin, ymax;
  double cx, cy;
};

void expectRegions(const Labeler& labeler, const std::vector<ExpectedRegion>& expected) {
  ASSERT_EQ(labeler.regions().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const RegionStats& r = labeler.regions()[i];
    EXPECT_EQ(r.area, expected[i].area);
    EXPECT_EQ(r.xmin, expected[i].xmin);
    EXPECT_EQ(r.xmax, expected[i].xmax);
    EXPECT_EQ(r.ymin, expected[i].ymin);
    EXPECT_EQ(r.ymax, expected[i].ymax);
    EXPECT_DOUBLE_EQ(r.centroid[0], expected[i].cx);
    EXPECT_DOUBLE_EQ(r.centroid[1], expected[i].cy);
  }
}

TEST(Labeling, RegionsAreNumberedInRasterOrderOfTheirFirstPixel) {
  Picture p(40, 30);
  p.fill(20, 10, 30, 12, 0);  // first pixel (20, 10)
  p.fill(5, 3, 8, 25, 50);    // first pixel (5, 3): region 1
  p.fill(2, 20, 4, 21, 100);  // first pixel (2, 20): region 3, value = threshold
  Labeler labeler;
  ASSERT_TRUE(labeler.label(p.bytes.data(), 40, 30, 100));
  expectRegions(labeler,
                {{66, 5, 7, 3, 24, 6.0, 13.5}, {20, 20, 29, 10, 11, 24.5, 10.5}, {2, 2, 3, 20, 20, 2.5, 20.0}});
  EXPECT_EQ(labeler.regionAt(6, 4), 1);
  EXPECT_EQ(labeler.regionAt(3, 20), 3);
  EXPECT_EQ(labeler.regionAt(0, 0), 0);
}

// ARToolKit's pixel scan as the description gives it, written plainly:
// provisional labels per pixel, an equivalence table in which merging
// rewrites every entry of the larger representative, final labels in
// increasing provisional order.
struct PixelScan {
  bool ok = true;
  int provisional = 0;
  std::vector<int> finalAt;  // per pixel
  std::vector<RegionStats> regions;

  PixelScan(const Picture& p, int t) : finalAt(p.bytes.size(), 0) {
    const int w = p.width, h = p.height;
    std::vector<int> label(p.bytes.size(), 0);
    std::vector<int> table(1, 0);
    // Entries hold the representative itself, not a chain, so one lookup finds a label's class.
    // With table {0, 1, 2, 3}, merging 3 with 2 gives {0, 1, 2, 2}, and merging 2 with 1 then
    // gives {0, 1, 1, 1}. Merging a class with itself changes nothing.
    const auto mergeClasses = [&](int a, int b) {
      const int m = table[a], n = table[b];
      const int small = std::min(m, n), large = std::max(m, n);
      for (int& e : table) {
        if (e == large) e = small;
      }
      return small;
    };
    for (int y = 1; y < h - 1 && ok; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        // A value equal to the threshold counts as dark.
        if (p.bytes[y * w + x] > t) continue;
        const int up = label[(y - 1) * w + x], ur = label[(y - 1) * w + x + 1];
        const int ul = label[(y - 1) * w + x - 1], left = label[y * w + x - 1];
        int l;
        // A dark pixel above settles the class: the other three neighbours each touch it, so any
        // dark one was joined to it already.
        if (up) {
          l = up;
        } else if (ur) {
          // With the pixel above light, the up-right one may belong to another class than those on
          // the left, and this pixel is the bridge. One merge is enough, since up-left and left
          // touch each other.
          l = ul ? mergeClasses(ur, ul) : left ? mergeClasses(ur, left) : ur;
        } else if (ul) {
          l = ul;
        } else if (left) {
          l = left;
        } else {
          // Tested before the increment, so 32768 labels fit and the next one fails. The break
          // leaves only the inner loop; ok ends the outer one.
          if (provisional == 32768) {
            ok = false;
            break;
          }
          l = ++provisional;
          table.push_back(l);
        }
        label[y * w + x] = l;
      }
    }
    if (!ok) return;
    std::vector<int> finalOf(table.size(), 0);
    int count = 0;
    // A representative is the smallest label of its class, so its final number is set before
    // another member asks for it: table {0, 1, 1, 3} gives finalOf {0, 1, 1, 2}.
    for (int l = 1; l <= provisional; ++l) finalOf[l] = table[l] == l ? ++count : finalOf[table[l]];
    regions.resize(count);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int f = label[y * w + x] ? finalOf[label[y * w + x]] : 0;
        finalAt[y * w + x] = f;
        if (!f) continue;
        RegionStats& r = regions[f - 1];
        // An area of 0 marks the region's first pixel. Raster order makes its row the ymin, but a
        // later row may reach further left, hence the min for xmin.
        if (r.area == 0) {
          r.xmin = r.xmax = r.firstX = x;
          r.ymin = r.ymax = y;
        }
        ++r.area;
        r.sumX += x;
        r.sumY += y;
        r.xmin = std::min(r.xmin, x);
        r.xmax = std::max(r.xmax, x);
        r.ymax = y;
      }
    }
  }
};

TEST(Labeling, AgreesWithThePixelScanOnRandomImages) {
  std::mt19937 random(12345);
  // Widths up to three 64-column words, so that runs cross word edges.
  for (int round = 0; round < 80; ++round) {
    const int w = 3 + static_cast<int>(random() % 200), h = 3 + static_cast<int>(random() % 70);
    Picture p(w, h);
    // Mixtures of noise and rectangles, at several densities.
    const unsigned density = random() % 100;
    // About density percent of the pixels get 0 to 119, the rest 255. Thresholds run from 0 to
    // 129, so the noise may be partly or wholly dark while the background stays light.
    for (auto& b : p.bytes) b = random() % 100 < density ? static_cast<std::uint8_t>(random() % 120) : 255;
    for (int k = 0; k < 4; ++k) {
      const int x0 = random() % w, y0 = random() % h;
      p.fill(x0, y0, std::min(w, x0 + static_cast<int>(random() % 30)),
             std::min(h, y0 + static_cast<int>(random() % 30)), static_cast<std::uint8_t>(random() % 256));
    }
    const int t = static_cast<int>(random() % 130);
    SCOPED_TRACE(testing::Message() << "round " << round << " " << w << "x" << h << " t " << t);
    const PixelScan expected(p, t);
    Labeler labeler;
    ASSERT_TRUE(labeler.label(p.bytes.data(), w, h, t));
    // The label limit is out of reach here: at most 202 by 72 pixels are 14,544.
    ASSERT_TRUE(expected.ok);
    EXPECT_EQ(labeler.provisionalCount(), expected.provisional);
    ASSERT_EQ(labeler.regions().size(), expected.regions.size());
    for (std::size_t i = 0; i < expected.regions.size(); ++i) {
      const RegionStats& a = labeler.regions()[i];
      const RegionStats& b = expected.regions[i];
      ASSERT_EQ(a.area, b.area) << i;
      ASSERT_EQ(a.sumX, b.sumX) << i;
      ASSERT_EQ(a.sumY, b.sumY) << i;
      ASSERT_EQ(a.xmin, b.xmin) << i;
      ASSERT_EQ(a.xmax, b.xmax) << i;
      ASSERT_EQ(a.ymin, b.ymin) << i;
      ASSERT_EQ(a.ymax, b.ymax) << i;
      ASSERT_EQ(a.firstX, b.firstX) << i;
    }
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) ASSERT_EQ(labeler.regionAt(x, y), expected.finalAt[y * w + x]) << x << "," << y;
    }
  }
}

TEST(Labeling, DiagonalNeighboursJoinAndMergedClassesGiveOneRegion) {
  // A "V": two arms that share their bottom pixel, and a separate diagonal line.
  Picture p(30, 20);
  // At i = 7 both arms paint (10, 9), hence 8 + 8 - 1 = 15 pixels. That pixel sees one arm up-left
  // and the other up-right, which merges labels 1 and 2.
  for (int i = 0; i < 8; ++i) {
    p.set(3 + i, 2 + i, 0);
    p.set(17 - i, 2 + i, 0);
    p.set(20 + i, 10 - i, 0);  // rising diagonal: joined through up-right
  }
  Labeler labeler;
  ASSERT_TRUE(labeler.label(p.bytes.data(), 30, 20, 0));
  ASSERT_EQ(labeler.regions().size(), 2u);
  EXPECT_EQ(labeler.regions()[0].area, 15);
  EXPECT_EQ(labeler.regions()[1].area, 8);
  // Both arms of the V start a label of their own; the rising diagonal's
  // first visited pixel is its top one.
  EXPECT_EQ(labeler.provisionalCount(), 3);
}

TEST(Labeling, OutermostRowsAndColumnsAreNeverDark) {
  Picture p(12, 10, 0);  // everything dark
  Labeler labeler;
  ASSERT_TRUE(labeler.label(p.bytes.data(), 12, 10, 0));
  expectRegions(labeler, {{10 * 8, 1, 10, 1, 8, 5.5, 4.5}});
  EXPECT_FALSE(labeler.isDark(0, 5));
  EXPECT_FALSE(labeler.isDark(11, 5));
  EXPECT_FALSE(labeler.isDark(5, 0));
  EXPECT_FALSE(labeler.isDark(5, 9));
}

TEST(Labeling, ThresholdOutsideTheByteRange) {
  Picture p(10, 10, 0);
  Labeler labeler;
  // No byte is at or below -1, so nothing is dark; at 255 even white is, leaving the 8 by 8
  // interior.
  ASSERT_TRUE(labeler.label(p.bytes.data(), 10, 10, -1));
  EXPECT_TRUE(labeler.regions().empty());
  Picture white(10, 10, 255);
  ASSERT_TRUE(labeler.label(white.bytes.data(), 10, 10, 255));
  ASSERT_EQ(labeler.regions().size(), 1u);
  EXPECT_EQ(labeler.regions()[0].area, 64);
}

TEST(Labeling, TinyAndEmptyImages) {
  Labeler labeler;
  for (int w : {1, 2, 3}) {
    for (int h : {1, 2, 3}) {
      Picture p(w, h, 0);
      ASSERT_TRUE(labeler.label(p.bytes.data(), w, h, 255));
      EXPECT_EQ(labeler.regions().size(), w == 3 && h == 3 ? 1u : 0u) << w << "x" << h;
    }
  }
  // A null image counts as a success without regions. The call before it left one region behind,
  // so the empty list also shows that old results are dropped.
  EXPECT_TRUE(labeler.label(nullptr, 10, 10, 100));
  EXPECT_TRUE(labeler.regions().empty());
}

TEST(Labeling, ReusedLabelerGivesFreshResultsAfterASizeChange) {
  Labeler reused;
  Picture dark(64, 48, 0);
  ASSERT_TRUE(reused.label(dark.bytes.data(), 64, 48, 10));
  // A narrower image: stale labels of the wider one must not leak into the
  // border positions the scan reads.
  Picture p(37, 29);
  p.fill(1, 1, 36, 28, 0).fill(5, 5, 30, 20, 255);
  ASSERT_TRUE(reused.label(p.bytes.data(), 37, 29, 10));
  Labeler fresh;
  ASSERT_TRUE(fresh.label(p.bytes.data(), 37, 29, 10));
  ASSERT_EQ(reused.regions().size(), fresh.regions().size());
  for (std::size_t i = 0; i < fresh.regions().size(); ++i) {
    EXPECT_EQ(reused.regions()[i].area, fresh.regions()[i].area);
    EXPECT_EQ(reused.regions()[i].sumX, fresh.regions()[i].sumX);
  }
  EXPECT_EQ(reused.provisionalCount(), fresh.provisionalCount());
}

TEST(Labeling, ProvisionalLabelLimit) {
  // Isolated pixels each take a label of their own.
  const int width = 2 * 200 + 3, height = 2 * 200 + 3;
  Picture p(width, height);
  int dots = 0;
  for (int y = 1; y < height - 1 && dots < 32769; y += 2) {
    for (int x = 1; x < width - 1 && dots < 32769; x += 2, ++dots) p.set(x, y, 0);
  }
  ASSERT_EQ(dots, 32769);
  Labeler labeler;
  EXPECT_FALSE(labeler.label(p.bytes.data(), width, height, 0));
  EXPECT_TRUE(labeler.regions().empty());
  // One dot fewer fits.
  for (int y = height - 2; y > 0; --y) {
    // Searching from the bottom right finds the dot set last, (11, 327), and takes it out.
    bool removed = false;
    for (int x = width - 2; x > 0 && !removed; --x) {
      if (p.bytes[y * width + x] == 0) {
        p.set(x, y, 255);
        removed = true;
      }
    }
    if (removed) break;
  }
  ASSERT_TRUE(labeler.label(p.bytes.data(), width, height, 0));
  EXPECT_EQ(labeler.provisionalCount(), 32768);
  EXPECT_EQ(labeler.regions().size(), 32768u);
}

}  // namespace
}  // namespace markers
