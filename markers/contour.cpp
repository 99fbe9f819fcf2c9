#include "markers/contour.h"

#include <algorithm>
#include <utility>

#include "markers/vertices.h"

namespace markers {
namespace {

// Neighbour offsets of direction codes 0..7 (x right, y down), clockwise from up.
constexpr int kDirX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kDirY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

long long squaredDistance(const ContourPoint& a, const ContourPoint& b) {
  const long long dx = a.x - b.x;
  const long long dy = a.y - b.y;
  return dx * dx + dy * dy;
}

bool touchesMargin(const RegionStats& region, int width, int height) {
  return region.xmin == 1 || region.xmax == width - 2 || region.ymin == 1 || region.ymax == height - 2;
}

// Follows the region's boundary clockwise from `start` until it returns
// there; `dark(x, y, direction)` tells whether the neighbour of (x, y) in
// that direction is dark. False for an isolated pixel or a contour too long.
template <typename Dark>
bool followBoundary(ContourPoint start, std::vector<ContourPoint>& contour, Dark dark) {
  contour.push_back(start);
  int direction = 5;
  int x = start.x;
  int y = start.y;
  for (;;) {
    int step = 0;
    int next = 0;
    for (; step < 8; ++step) {
      next = (direction + 5 + step) & 7;
      if (dark(x, y, next)) break;
    }
    if (step == 8) return false;
    direction = next;
    x += kDirX[next];
    y += kDirY[next];
    if (x == start.x && y == start.y) return true;
    contour.push_back({x, y});
    if (static_cast<int>(contour.size()) == config::kMaxContourPoints + 1) return false;
  }
}

}  // namespace

bool traceContour(const Labeler& labels, int region, std::vector<ContourPoint>& contour) {
  const RegionStats& stats = labels.regions()[region - 1];
  contour.clear();
  const ContourPoint start{stats.firstX, stats.ymin};
  if (!labels.isDark(start.x, start.y)) return false;
  const int width = labels.width();
  const int height = labels.height();
  bool closed = false;
  if (stats.xmin >= 2 && stats.ymin >= 2 && stats.xmax <= width - 3 && stats.ymax <= height - 3) {
    // A pixel away from the scanned margin, as every candidate keeps: all
    // the neighbours the trace probes lie inside the image, and their bytes
    // are read without bounds tests.
    const std::uint8_t* image = labels.image();
    const int threshold = labels.threshold();
    const std::ptrdiff_t offset[8] = {-width, -width + 1, 1, width + 1, width, width - 1, -1, -width - 1};
    closed = followBoundary(start, contour, [&](int x, int y, int direction) {
      return image[static_cast<std::ptrdiff_t>(y) * width + x + offset[direction]] <= threshold;
    });
  } else {
    closed = followBoundary(start, contour, [&](int x, int y, int direction) {
      return labels.isDark(x + kDirX[direction], y + kDirY[direction]);
    });
  }
  if (!closed) return false;

  // Start the closed contour at the point farthest from the first pixel.
  const int n = static_cast<int>(contour.size());
  int farthest = 0;
  long long farthestDistance = 0;
  for (int i = 1; i < n; ++i) {
    const long long d = squaredDistance(contour[i], start);
    if (d > farthestDistance) {
      farthestDistance = d;
      farthest = i;
    }
  }
  if (farthest == 0) return false;
  std::rotate(contour.begin(), contour.begin() + farthest, contour.end());
  contour.push_back(contour.front());
  return true;
}

int selectCandidates(const Labeler& labels, int width, int height, CandidateList& out, int maxArea) {
  int count = 0;
  const int capacity = static_cast<int>(out.size());
  if (capacity == 0) return 0;
  const auto& regions = labels.regions();
  for (int index = 0; index < static_cast<int>(regions.size()); ++index) {
    const RegionStats& region = regions[index];
    if (region.area < config::kMinRegionArea || region.area > maxArea) continue;
    if (touchesMargin(region, width, height)) continue;
    Candidate& candidate = out[count];
    if (!traceContour(labels, index + 1, candidate.contour)) continue;
    if (!findVertices(candidate.contour, region.area, candidate.vertex)) continue;
    candidate.area = region.area;
    candidate.pos[0] = region.centroid[0];
    candidate.pos[1] = region.centroid[1];
    if (++count == capacity) break;
  }
  return count;
}

int removeOverlaps(CandidateList& candidates, int count) {
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      Candidate& a = candidates[i];
      Candidate& b = candidates[j];
      const double dx = a.pos[0] - b.pos[0];
      const double dy = a.pos[1] - b.pos[1];
      const double d = dx * dx + dy * dy;
      if (a.area > b.area) {
        if (d < a.area / 4) b.area = 0;
      } else {
        if (d < b.area / 4) a.area = 0;
      }
    }
  }
  // ARToolKit's compaction skips the entry after each deleted one and so
  // reports some zeroed candidates as markers; every one is removed here.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (candidates[i].area == 0) continue;
    if (kept != i) std::swap(candidates[kept], candidates[i]);
    ++kept;
  }
  return kept;
}

}  // namespace markers
