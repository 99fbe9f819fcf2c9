// ARToolKit's pattern sampling written out as it states it, every sample's
// world position, homography and cell index formed on its own: the
// reference the sampler is checked against.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "markers/config.h"
#include "markers/contour.h"
#include "markers/matrix_inverse.h"
#include "markers/pattern_file.h"

namespace markers::testing_support {

// Solves the homography from a 10 x 10 world square to the corners q, then averages the pixels
// under its middle half into 16 x 16 cells, each mean stored three times. Returns false, with
// `out` untouched, when the system is singular or a sample's denominator is zero.
inline bool referenceSamplePattern(const std::uint8_t* image, int width, int height, const ContourPoint (&q)[4],
                                   PatternGrid& out) {
  constexpr double kWorld[4][2] = {{100.0, 100.0}, {110.0, 100.0}, {110.0, 110.0}, {100.0, 110.0}};
  double a[64];
  double rhs[8];
  for (int k = 0; k < 4; ++k) {
    const double wx = kWorld[k][0], wy = kWorld[k][1];
    const double x = q[k].x, y = q[k].y;
    // The projection x = (h0 wx + h1 wy + h2) / (h6 wx + h7 wy + 1), multiplied out to be linear
    // in h; y likewise.
    const double xRow[8] = {wx, wy, 1.0, 0.0, 0.0, 0.0, -(wx * x), -(wy * x)};
    const double yRow[8] = {0.0, 0.0, 0.0, wx, wy, 1.0, -(wx * y), -(wy * y)};
    std::copy(xRow, xRow + 8, &a[(2 * k) * 8]);
    std::copy(yRow, yRow + 8, &a[(2 * k + 1) * 8]);
    rhs[2 * k] = x;
    rhs[2 * k + 1] = y;
  }
  if (!invertMatrixInPlace(std::span<double>(a, 64), 8)) return false;
  double h[8];
  for (int r = 0; r < 8; ++r) {
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) sum += a[r * 8 + i] * rhs[i];
    h[r] = sum;
  }
  const auto squared = [](const ContourPoint& p, const ContourPoint& s) {
    const long long dx = p.x - s.x, dy = p.y - s.y;
    return dx * dx + dy * dy;
  };
  const auto samples = [](long long side) {
    // `side` is a squared length, so n doubles until it reaches half the longer edge, up to 64: 60
    // pixels give 3600 / 4 = 900, hence 32.
    int n = 16;
    while (n < 64 && static_cast<long long>(n) * n < side / 4) n *= 2;
    return n;
  };
  const int nx = samples(std::max(squared(q[0], q[1]), squared(q[2], q[3])));
  const int ny = samples(std::max(squared(q[1], q[2]), squared(q[3], q[0])));
  const int kx = nx / 16, ky = ny / 16;
  std::array<unsigned, config::kPatternCells> sums{};
  for (int j = 0; j < ny; ++j) {
    const double wy = 102.5 + 5.0 * (j + 0.5) * (1.0 / ny);
    for (int i = 0; i < nx; ++i) {
      const double wx = 102.5 + 5.0 * (i + 0.5) * (1.0 / nx);
      const double den = h[6] * wx + h[7] * wy + 1.0;
      if (den == 0.0) return false;
      const double x = (h[0] * wx + h[1] * wy + h[2]) / den;
      const double y = (h[3] * wx + h[4] * wy + h[5]) / den;
      // The casts below truncate towards zero, so -0.4 still reads column 0. NaN fails these tests
      // too.
      if (!(x > -1.0 && x < width && y > -1.0 && y < height)) continue;
      sums[(j / ky) * 16 + i / kx] +=
          image[static_cast<std::size_t>(static_cast<int>(y)) * width + static_cast<int>(x)];
    }
  }
  for (int cell = 0; cell < config::kPatternCells; ++cell) {
    // The divisor is fixed, so samples skipped outside the picture count as black.
    const auto value = static_cast<std::uint8_t>(sums[cell] / static_cast<unsigned>(kx * ky));
    for (int k = 0; k < 3; ++k) out[cell * 3 + k] = value;
  }
  return true;
}

}  // namespace markers::testing_support
