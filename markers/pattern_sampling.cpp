#include "markers/pattern_sampling.h"

#include <algorithm>
#include <array>
#include <span>

#include "markers/config.h"
#include "markers/double_pair.h"
#include "markers/matrix_inverse.h"

namespace markers {
namespace {

using config::kSampleOrigin;
using config::kSampleSpan;
using config::kWorldCorner;

// h0 .. h7 of the homography world -> image with h8 = 1.
bool solveHomography(const ContourPoint (&q)[4], double h[8]) {
  double a[64];
  double rhs[8];
  for (int k = 0; k < 4; ++k) {
    const double wx = kWorldCorner[k][0];
    const double wy = kWorldCorner[k][1];
    const double x = q[k].x;
    const double y = q[k].y;
    double* rowX = &a[(2 * k) * 8];
    double* rowY = &a[(2 * k + 1) * 8];
    const double xRow[8] = {wx, wy, 1.0, 0.0, 0.0, 0.0, -(wx * x), -(wy * x)};
    const double yRow[8] = {0.0, 0.0, 0.0, wx, wy, 1.0, -(wx * y), -(wy * y)};
    for (int j = 0; j < 8; ++j) {
      rowX[j] = xRow[j];
      rowY[j] = yRow[j];
    }
    rhs[2 * k] = x;
    rhs[2 * k + 1] = y;
  }
  if (!invertMatrixInPlace(std::span<double>(a, 64), 8)) return false;
  for (int r = 0; r < 8; ++r) {
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) sum += a[r * 8 + i] * rhs[i];
    h[r] = sum;
  }
  return true;
}

long long squaredLength(const ContourPoint& a, const ContourPoint& b) {
  const long long dx = a.x - b.x;
  const long long dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// Samples per axis: 16, doubled while its square is below a quarter of the
// squared side length, at most 64.
int samplesPerAxis(long long squaredSide) {
  int n = config::kMinSamplesPerAxis;
  while (n < config::kMaxSamplesPerAxis && static_cast<long long>(n) * n < squaredSide / 4) n *= 2;
  return n;
}

// log2 of a sample count per cell axis (1, 2 or 4).
int cellShift(int samplesPerCell) { return samplesPerCell == 4 ? 2 : samplesPerCell == 2 ? 1 : 0; }

}  // namespace

bool samplePattern(const std::uint8_t* image, int width, int height, const ContourPoint (&corners)[4],
                   PatternGrid& out) {
  double h[8];
  if (!solveHomography(corners, h)) return false;

  const long long lx = std::max(squaredLength(corners[0], corners[1]), squaredLength(corners[2], corners[3]));
  const long long ly = std::max(squaredLength(corners[1], corners[2]), squaredLength(corners[3], corners[0]));
  const int nx = samplesPerAxis(lx);
  const int ny = samplesPerAxis(ly);
  const int shiftX = cellShift(nx / config::kPatternSide);
  const int shiftY = cellShift(ny / config::kPatternSide);

  // The homography's terms in the sample's column, formed once per column
  // instead of once per sample: the same products, added in the same order.
  // Samples go in pairs of columns, one in each vector lane.
  constexpr int kPairs = config::kMaxSamplesPerAxis / 2;
  std::array<DoublePair, kPairs> columnX, columnY, columnDen;
  for (int c = 0; c < nx / 2; ++c) {
    const DoublePair wx = {kSampleOrigin + kSampleSpan * (2 * c + 0.5) * (1.0 / nx),
                           kSampleOrigin + kSampleSpan * (2 * c + 1.5) * (1.0 / nx)};
    columnX[c] = h[0] * wx;
    columnY[c] = h[3] * wx;
    columnDen[c] = h[6] * wx;
  }
  std::array<unsigned, config::kPatternCells> sums{};
  for (int j = 0; j < ny; ++j) {
    const double wy = kSampleOrigin + kSampleSpan * (j + 0.5) * (1.0 / ny);
    const double rowX = h[1] * wy;
    const double rowY = h[4] * wy;
    const double rowDen = h[7] * wy;
    unsigned* cellRow = &sums[static_cast<std::size_t>(j >> shiftY) * config::kPatternSide];
    for (int c = 0; c < nx / 2; ++c) {
      const DoublePair den = columnDen[c] + rowDen + 1.0;
      const auto zero = den == 0.0;
      if (zero[0] || zero[1]) return false;
      const DoublePair x = (columnX[c] + rowX + h[2]) / den;
      const DoublePair y = (columnY[c] + rowY + h[5]) / den;
      // Conversion truncates towards zero, so (-1, 0) counts as column 0;
      // non-finite values fail the tests and count as outside.
      const auto inside = (x > -1.0) & (x < width) & (y > -1.0) & (y < height);
      unsigned pixel[2] = {0, 0};
      for (int lane = 0; lane < 2; ++lane) {
        if (!inside[lane]) continue;
        const int xi = static_cast<int>(x[lane]);
        const int yi = static_cast<int>(y[lane]);
        pixel[lane] = image[static_cast<std::size_t>(yi) * width + xi];
      }
      // With two or four samples per cell and axis both lanes fall into
      // the same cell: one store instead of two.
      if (shiftX == 0) {
        cellRow[2 * c] += pixel[0];
        cellRow[2 * c + 1] += pixel[1];
      } else {
        cellRow[c >> (shiftX - 1)] += pixel[0] + pixel[1];
      }
    }
  }
  // The samples per cell are a power of two: their mean is a shift.
  const int perCellShift = shiftX + shiftY;
  for (int cell = 0; cell < config::kPatternCells; ++cell) {
    const auto value = static_cast<std::uint8_t>(sums[cell] >> perCellShift);
    for (int k = 0; k < config::kPatternChannels; ++k) out[cell * config::kPatternChannels + k] = value;
  }
  return true;
}

}  // namespace markers
