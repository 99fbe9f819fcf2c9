#include "markers/pattern_sampling.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

// The homography's terms of each sample column, formed once per column
// instead of once per sample: the same products as a sample's own.
struct ColumnTerms {
  alignas(64) double x[config::kMaxSamplesPerAxis];
  alignas(64) double y[config::kMaxSamplesPerAxis];
  alignas(64) double den[config::kMaxSamplesPerAxis];
};

struct SampleGrid {
  const std::uint8_t* image;
  int width, height;
  const double* h;
  int nx, ny;
  int shiftX, shiftY;
};

// Through a reference: a vector of four as a value would change the
// calling convention between AVX and plain builds.
template <typename Vec>
__attribute__((always_inline)) inline void loadLanes(Vec& v, const double* from) {
  std::memcpy(&v, from, sizeof v);
}

// Sums the grid's samples into their cells, `Vec`'s lanes a run of
// neighbouring columns each: every sample's coordinates are the same
// additions and divisions, in the same order, as one sample at a time.
// False when a sample's denominator is 0.
template <typename Vec, typename IntVec, int kShiftX>
__attribute__((always_inline)) inline bool sumCells(const SampleGrid& g, const ColumnTerms& columns,
                                                    std::array<unsigned, config::kPatternCells>& sums) {
  constexpr int kLanes = sizeof(Vec) / sizeof(double);
  const double* h = g.h;
  const Vec width = Vec{} + static_cast<double>(g.width);
  const Vec height = Vec{} + static_cast<double>(g.height);
  for (int j = 0; j < g.ny; ++j) {
    const double wy = kSampleOrigin + kSampleSpan * (j + 0.5) * (1.0 / g.ny);
    const double rowX = h[1] * wy;
    const double rowY = h[4] * wy;
    const double rowDen = h[7] * wy;
    unsigned* cellRow = &sums[static_cast<std::size_t>(j >> g.shiftY) * config::kPatternSide];
    for (int c = 0; c < g.nx; c += kLanes) {
      Vec den, x, y;
      loadLanes(den, columns.den + c);
      loadLanes(x, columns.x + c);
      loadLanes(y, columns.y + c);
      den = den + rowDen + 1.0;
      const auto zero = den == 0.0;
      for (int lane = 0; lane < kLanes; ++lane) {
        if (zero[lane]) return false;
      }
      x = (x + rowX + h[2]) / den;
      y = (y + rowY + h[5]) / den;
      // Conversion truncates towards zero, so (-1, 0) counts as column 0;
      // non-finite values fail the tests and count as outside. Samples
      // outside read pixel 0 and add nothing.
      const auto inside = (x > -1.0) & (x < width) & (y > -1.0) & (y < height);
      x = inside ? x : Vec{};
      y = inside ? y : Vec{};
      const IntVec offset = __builtin_convertvector(y, IntVec) * g.width + __builtin_convertvector(x, IntVec);
      unsigned pixel[kLanes];
#pragma GCC unroll 4
      for (int lane = 0; lane < kLanes; ++lane) {
        pixel[lane] = g.image[offset[lane]] & static_cast<unsigned>(inside[lane]);
      }
      // With two or four samples per cell and axis neighbouring lanes fall
      // into the same cell: one store for each cell.
      if constexpr (kShiftX == 0) {
#pragma GCC unroll 4
        for (int lane = 0; lane < kLanes; ++lane) cellRow[c + lane] += pixel[lane];
      } else if constexpr (kShiftX == 1 || kLanes == 2) {
#pragma GCC unroll 2
        for (int lane = 0; lane < kLanes; lane += 2) {
          cellRow[(c + lane) >> kShiftX] += pixel[lane] + pixel[lane + 1];
        }
      } else {
        cellRow[c >> 2] += pixel[0] + pixel[1] + pixel[2] + pixel[3];
      }
    }
  }
  return true;
}

using DoubleQuad = double __attribute__((vector_size(32)));
using IntPair = std::int32_t __attribute__((vector_size(8)));
using IntQuad = std::int32_t __attribute__((vector_size(16)));

// One loop for each number of samples per cell along a row (1, 2, 4).
template <typename Vec, typename IntVec>
__attribute__((always_inline)) inline bool sumCellsOfAnyShift(const SampleGrid& g, const ColumnTerms& columns,
                                                              std::array<unsigned, config::kPatternCells>& sums) {
  switch (g.shiftX) {
    case 0: return sumCells<Vec, IntVec, 0>(g, columns, sums);
    case 1: return sumCells<Vec, IntVec, 1>(g, columns, sums);
    default: return sumCells<Vec, IntVec, 2>(g, columns, sums);
  }
}

bool sumCellsPortable(const SampleGrid& g, const ColumnTerms& columns,
                      std::array<unsigned, config::kPatternCells>& sums) {
  return sumCellsOfAnyShift<DoublePair, IntPair>(g, columns, sums);
}

// 64-bit x86 only: 32-bit Windows keeps its stack aligned to 4 bytes, too
// little for an AVX register the compiler might spill.
#if defined(__x86_64__)
// Four samples to a division where the processor has AVX: its vdivpd
// rounds each lane as divsd does.
__attribute__((target("avx2"))) bool sumCellsAvx2(const SampleGrid& g, const ColumnTerms& columns,
                                                  std::array<unsigned, config::kPatternCells>& sums) {
  return sumCellsOfAnyShift<DoubleQuad, IntQuad>(g, columns, sums);
}
#endif

using SumCellsKernel = bool (*)(const SampleGrid&, const ColumnTerms&, std::array<unsigned, config::kPatternCells>&);

SumCellsKernel fastestSumCells() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return sumCellsAvx2;
#endif
  return sumCellsPortable;
}

}  // namespace

bool samplePattern(const std::uint8_t* image, int width, int height, const ContourPoint (&corners)[4],
                   PatternGrid& out) {
  double h[8];
  if (!solveHomography(corners, h)) return false;

  const long long lx = std::max(squaredLength(corners[0], corners[1]), squaredLength(corners[2], corners[3]));
  const long long ly = std::max(squaredLength(corners[1], corners[2]), squaredLength(corners[3], corners[0]));
  const SampleGrid grid{image,
                        width,
                        height,
                        h,
                        samplesPerAxis(lx),
                        samplesPerAxis(ly),
                        cellShift(samplesPerAxis(lx) / config::kPatternSide),
                        cellShift(samplesPerAxis(ly) / config::kPatternSide)};

  ColumnTerms columns;
  for (int c = 0; c < grid.nx; ++c) {
    const double wx = kSampleOrigin + kSampleSpan * (c + 0.5) * (1.0 / grid.nx);
    columns.x[c] = h[0] * wx;
    columns.y[c] = h[3] * wx;
    columns.den[c] = h[6] * wx;
  }
  static const SumCellsKernel sumCellsKernel = fastestSumCells();
  std::array<unsigned, config::kPatternCells> sums{};
  if (!sumCellsKernel(grid, columns, sums)) return false;

  // The samples per cell are a power of two: their mean is a shift.
  const int perCellShift = grid.shiftX + grid.shiftY;
  for (int cell = 0; cell < config::kPatternCells; ++cell) {
    const auto value = static_cast<std::uint8_t>(sums[cell] >> perCellShift);
    for (int k = 0; k < config::kPatternChannels; ++k) out[cell * config::kPatternChannels + k] = value;
  }
  return true;
}

}  // namespace markers
