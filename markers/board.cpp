/*
 * Works out the fixed geometry of a board's square markers and chains rigid transforms. An entry's
 * width and centre give corners in its own frame, and its transform then carries them to the board
 * frame, so these three fields must be set before the derivation runs.
 */
#include "markers/board.h"

#include <algorithm>
#include <array>

#include "markers/matrix_inverse.h"

namespace markers {

void entryMarkerCorners(const BoardEntry& entry, double out[4][2]) {
  const double half = entry.width / 2.0;
  const double cx = entry.centre[0], cy = entry.centre[1];
  const double corners[4][2] = {
      {cx - half, cy + half}, {cx + half, cy + half}, {cx + half, cy - half}, {cx - half, cy - half}};
  std::copy(&corners[0][0], &corners[0][0] + 8, &out[0][0]);
}

bool deriveBoardEntry(BoardEntry& entry) {
  std::array<double, 16> m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) m[r * 4 + c] = entry.transform[r][c];
  }
  // The other 15 cells are zero or copied, so this alone completes the last row.
  m[15] = 1.0;
  if (!invertMatrixInPlace(m, 4)) return false;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) entry.inverse[r][c] = m[r * 4 + c];
  }
  // The marker is flat in its own frame: the transform's third column is
  // not needed for its corners.
  double corners[4][2];
  entryMarkerCorners(entry, corners);
  const auto& e = entry.transform;
  for (int k = 0; k < 4; ++k) {
    const double a = corners[k][0], b = corners[k][1];
    for (int r = 0; r < 3; ++r) entry.points[k][r] = e[r][0] * a + e[r][1] * b + e[r][3];
  }
  return true;
}

void composeTransforms(const double a[3][4], const double b[3][4], double out[3][4]) {
  // The product is built in a local array, so `out` may be the same array as `a` or `b`.
  double d[3][4];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) d[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    // The unwritten last row of `b` ends in 1, so the translation of `a` enters column 3 only.
    d[r][3] = d[r][3] + a[r][3];
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) out[r][c] = d[r][c];
  }
}

}  // namespace markers
