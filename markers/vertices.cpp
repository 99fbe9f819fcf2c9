#include "markers/vertices.h"

#include "markers/config.h"

namespace markers {
namespace {

// Vertex indices collected by one split, in increasing order.
struct SplitList {
  int index[config::kMaxSplitVertices] = {};
  int size = 0;
};

// Appends to `list` the contour indices strictly between s and e that lie
// farther than the threshold from the chord s -> e, recursively on both
// halves. Returns false when more than kMaxSplitVertices would be collected.
// Every level of recursion that is entered appends one index, so a nesting
// deeper than the list can hold fails at once; this bounds the recursion.
bool split(const std::vector<ContourPoint>& p, int s, int e, double threshold, SplitList& list, int depth) {
  if (depth > config::kMaxSplitVertices) return false;
  const long long a = p[e].y - p[s].y;
  const long long b = p[s].x - p[e].x;
  const long long c = static_cast<long long>(p[e].x) * p[s].y - static_cast<long long>(p[e].y) * p[s].x;
  if (a == 0 && b == 0) return true;
  int farthest = -1;
  double farthestSquare = 0.0;
  for (int k = s + 1; k < e; ++k) {
    const double delta = static_cast<double>(a * p[k].x + b * p[k].y + c);
    const double square = delta * delta;
    if (square > farthestSquare) {
      farthestSquare = square;
      farthest = k;
    }
  }
  const double chordSquare = static_cast<double>(a * a + b * b);
  if (farthest < 0 || !(farthestSquare / chordSquare > threshold)) return true;
  if (!split(p, s, farthest, threshold, list, depth + 1)) return false;
  if (list.size == config::kMaxSplitVertices) return false;
  list.index[list.size++] = farthest;
  return split(p, farthest, e, threshold, list, depth + 1);
}

bool splitOnce(const std::vector<ContourPoint>& p, int s, int e, double threshold, int& vertex) {
  SplitList list;
  if (!split(p, s, e, threshold, list, 0) || list.size != 1) return false;
  vertex = list.index[0];
  return true;
}

}  // namespace

bool findVertices(const std::vector<ContourPoint>& contour, int area, int vertex[5]) {
  const int n = static_cast<int>(contour.size()) - 1;  // closing copy excluded
  if (n < 2) return false;
  const double threshold =
      (static_cast<double>(area) / config::kSplitAreaDivisor) * config::kSplitRatio * config::kSquareFitFactor;

  int v1 = 0;
  long long v1Distance = 0;
  for (int i = 1; i < n; ++i) {
    const long long dx = contour[i].x - contour[0].x;
    const long long dy = contour[i].y - contour[0].y;
    const long long d = dx * dx + dy * dy;
    if (d > v1Distance) {
      v1Distance = d;
      v1 = i;
    }
  }
  if (v1 == 0) return false;

  SplitList first;
  SplitList second;
  if (!split(contour, 0, v1, threshold, first, 0)) return false;
  if (!split(contour, v1, n, threshold, second, 0)) return false;

  if (first.size == 1 && second.size == 1) {
    vertex[0] = 0;
    vertex[1] = first.index[0];
    vertex[2] = v1;
    vertex[3] = second.index[0];
  } else if (first.size > 1 && second.size == 0) {
    const int middle = v1 / 2;
    vertex[0] = 0;
    if (!splitOnce(contour, 0, middle, threshold, vertex[1])) return false;
    if (!splitOnce(contour, middle, v1, threshold, vertex[2])) return false;
    vertex[3] = v1;
  } else if (first.size == 0 && second.size > 1) {
    const int middle = (v1 + n) / 2;
    vertex[0] = 0;
    vertex[1] = v1;
    if (!splitOnce(contour, v1, middle, threshold, vertex[2])) return false;
    if (!splitOnce(contour, middle, n, threshold, vertex[3])) return false;
  } else {
    return false;
  }
  vertex[4] = n;
  return true;
}

}  // namespace markers
