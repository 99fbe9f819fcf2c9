#include "markers/contour.h"

#include <gtest/gtest.h>

#include <vector>

#include "marker_fixtures.h"

namespace markers {
namespace {

using testing_support::Picture;

// A ragged shape with one-pixel spurs and a hole, drawn with its top-left
// at (x0, y0).
void drawShape(Picture& p, int x0, int y0) {
  p.fill(x0, y0, x0 + 30, y0 + 25, 0);
  p.fill(x0 + 10, y0 + 8, x0 + 18, y0 + 15, 255);   // hole
  p.fill(x0 + 30, y0 + 5, x0 + 31, y0 + 6, 0);      // spur to the right
  p.fill(x0 + 5, y0 + 25, x0 + 6, y0 + 29, 0);      // one pixel thin leg
  p.fill(x0 + 29, y0 + 24, x0 + 30, y0 + 25, 255);  // notch at the corner
}

std::vector<ContourPoint> traceFirst(const Picture& p) {
  Labeler labels;
  EXPECT_TRUE(labels.label(p.bytes.data(), p.width, p.height, 100));
  std::vector<ContourPoint> contour;
  EXPECT_TRUE(traceContour(labels, 1, contour));
  return contour;
}

// Regions a pixel or more inside the scanned margin are traced by direct
// reads, those touching it with bounds tests: both give the same contour,
// shifted with the shape.
TEST(ContourTrace, TouchingTheMarginChangesNothingButThePosition) {
  Picture inner(60, 50), margin(60, 50);
  drawShape(inner, 5, 4);
  drawShape(margin, 1, 1);
  const std::vector<ContourPoint> a = traceFirst(inner);
  const std::vector<ContourPoint> b = traceFirst(margin);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GT(a.size(), 100u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x - 4, b[i].x) << i;
    EXPECT_EQ(a[i].y - 3, b[i].y) << i;
  }
  // The thin leg is walked down and back up: its pixels appear twice.
  int legVisits = 0;
  for (const ContourPoint& q : a) legVisits += q.x == 10 && q.y == 30;
  EXPECT_EQ(legVisits, 2);
}

}  // namespace
}  // namespace markers
