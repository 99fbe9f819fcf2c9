// Side lines and corners of a candidate square (arGetLine): a line fitted
// through the ideal (undistorted) positions of the contour points of each
// side, the corners where consecutive lines meet.
#pragma once

#include <vector>

#include "markers/contour.h"
#include "markers/undistortion.h"

namespace markers {

// Fits the four side lines and their corners of `candidate` through the lens
// model of `undistorter`. Keeps a scratch buffer, so repeated calls do not allocate.
class LineFitter {
 public:
  // False when a side has fewer than two points or two consecutive lines
  // do not meet; `lines` and `corners` are then unspecified.
  bool fit(const Candidate& candidate, const PixelUndistorter& undistorter, double lines[4][3], double corners[4][2]);

 private:
  bool fitSide(const std::vector<ContourPoint>& contour, int from, int to, const PixelUndistorter& undistorter,
               double line[3]);
  std::vector<double> ideal_;  // x, y pairs of one side
};

// Unit principal direction (ex, ey) of the symmetric moments [[p, r], [r, q]]
// (ARToolKit's QR sweep, with its sign and exact-axis rules); (0, 0) when
// the larger eigenvalue is below the floor.
void principalDirection(double p, double q, double r, double& ex, double& ey);

// Corner i where line (i + 3) mod 4 meets line i; false for parallel lines.
bool intersectLines(const double lines[4][3], double corners[4][2]);

}  // namespace markers
