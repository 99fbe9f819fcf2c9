/*
 * Turns the contour of a candidate into four lines and four corners. For each side, fit has
 * fitSide undistort the points, take their mean and second moments, and get the direction of
 * largest spread from principalDirection; the line runs through the mean along it. Only when all
 * four sides have succeeded does intersectLines compute the corners.
 */
#include "markers/marker_lines.h"

#include <cmath>

#include "markers/config.h"
#include "markers/double_pair.h"

namespace markers {

void principalDirection(double p, double q, double r, double& ex, double& ey) {
  // The loop overwrites p and q, while the sign rule at the end needs the moments as they came in.
  const double p0 = p;
  const double q0 = q;
  // Rows of the accumulated rotation: the eigenvectors.
  double r0x = 1.0, r0y = 0.0, r1x = 0.0, r1y = 1.0;
  for (int i = 0;
       i < config::kEigenMaxIterations && std::fabs(r) > config::kEigenOffDiagonalLimit * (std::fabs(p) + std::fabs(q));
       ++i) {
    // Shifted QR step: x is p minus the eigenvalue estimate nearer q. Giving s the sign of w keeps
    // w + s from cancelling. For p = q = 2, r = 1: w = 0, s = 1, x = y = 1, and the rotation
    // yields p = 3, q = 1, r = 0 with first row (0.707, 0.707).
    double w = (p - q) / 2;
    double t = r * r;
    double s = std::sqrt(w * w + t);
    if (w < 0) s = -s;
    const double x = p - q + t / (w + s);
    const double y = r;
    double cs, sn;
    // Dividing by the larger of the two keeps t within -1..1.
    if (std::fabs(x) >= std::fabs(y)) {
      if (std::fabs(x) > config::kEigenValueFloor) {
        t = -y / x;
        cs = 1 / std::sqrt(t * t + 1);
        sn = t * cs;
      } else {
        cs = 1;
        sn = 0;
      }
    } else {
      t = -x / y;
      sn = 1 / std::sqrt(t * t + 1);
      cs = t * sn;
    }
    // w and t must come from the old p, q and r; moving t from p to q preserves their sum.
    w = p - q;
    t = (w * sn + 2 * cs * r) * sn;
    p = p - t;
    q = q + t;
    r = r + sn * (cs * w - 2 * sn * r);
    const double n0x = cs * r0x - sn * r1x, n0y = cs * r0y - sn * r1y;
    const double n1x = sn * r0x + cs * r1x, n1y = sn * r0y + cs * r1y;
    r0x = n0x;
    r0y = n0y;
    r1x = n1x;
    r1y = n1y;
  }
  const bool second = q > p;
  const double largest = second ? q : p;
  // With no spread, as when all points coincide, the zero direction gives a zero line, which
  // intersectLines then rejects.
  if (largest < config::kEigenValueFloor) {
    ex = ey = 0.0;
    return;
  }
  ex = second ? r1x : r0x;
  ey = second ? r1y : r0y;
  // The direction points along +x for a mostly horizontal side, else +y.
  if ((p0 >= q0 && ex < 0) || (p0 < q0 && ey < 0)) {
    ex = -ex;
    ey = -ey;
  }
}

bool LineFitter::fitSide(const std::vector<ContourPoint>& contour, int from, int to,
                         const PixelUndistorter& undistorter, double line[3]) {
  const double trim = static_cast<double>(to - from + 1) * config::kLineTrimRatio + config::kLineTrimOffset;
  // Trims both ends of the side equally; the point count is checked after this.
  const int first = static_cast<int>(from + trim);
  const int last = static_cast<int>(to - trim);
  const int n = last - first + 1;
  if (n < 2) return false;

  ideal_.resize(2 * static_cast<std::size_t>(n));
  double sumX = 0.0, sumY = 0.0;
  for (int k = 0; k < n; ++k) {
    const ContourPoint& point = contour[first + k];
    undistorter.toIdeal(point.x, point.y, ideal_[2 * k], ideal_[2 * k + 1]);
    sumX += ideal_[2 * k];
    sumY += ideal_[2 * k + 1];
  }
  const double meanX = sumX / n;
  const double meanY = sumY / n;
  // Scaling by the root of n makes p, q and r averages over the points rather than sums.
  const double root = std::sqrt(static_cast<double>(n));
  const DoublePair mean = {meanX, meanY};
  double p = 0.0, r = 0.0, q = 0.0;
  for (int k = 0; k < n; ++k) {
    // x and y centred and scaled in one vector division.
    const DoublePair centred = (DoublePair{ideal_[2 * k], ideal_[2 * k + 1]} - mean) / root;
    const double x = centred[0];
    const double y = centred[1];
    p += x * x;
    r += x * y;
    q += y * y;
  }
  double ex, ey;
  principalDirection(p, q, r, ex, ey);
  // The normal is the direction turned by 90 degrees: direction (1, 0) and mean (5, 7) give (0,
  // -1, 7), the line y = 7.
  line[0] = ey;
  line[1] = -ex;
  line[2] = -(line[0] * meanX + line[1] * meanY);
  return true;
}

bool intersectLines(const double lines[4][3], double corners[4][2]) {
  for (int i = 0; i < 4; ++i) {
    const double* before = lines[(i + 3) % 4];
    const double* after = lines[i];
    const double d = before[0] * after[1] - after[0] * before[1];
    if (d == 0.0) return false;
    corners[i][0] = (before[1] * after[2] - after[1] * before[2]) / d;
    corners[i][1] = (after[0] * before[2] - before[0] * after[2]) / d;
  }
  return true;
}

bool LineFitter::fit(const Candidate& candidate, const PixelUndistorter& undistorter, double lines[4][3],
                     double corners[4][2]) {
  for (int i = 0; i < 4; ++i) {
    // Side 3 ends at vertex[4], so the candidate needs five vertex entries, in ascending contour
    // order.
    if (!fitSide(candidate.contour, candidate.vertex[i], candidate.vertex[i + 1], undistorter, lines[i])) {
      return false;
    }
  }
  return intersectLines(lines, corners);
}

}  // namespace markers
