// In-place inversion of a small dense matrix, the elimination every part of
// the tracker uses (arMatrixSelfInv), so that results match bit for bit.
#pragma once

#include <span>

namespace markers {

// Pivots whose magnitude is at or below this count as zero.
inline constexpr double kInversionPivotLimit = 1e-10;

// Inverts the n x n row-major matrix `a` in place by Gauss-Jordan elimination
// with row pivoting. Returns false, with `a` partly eliminated, for a
// (numerically) singular matrix or when `a` does not hold n * n values.
bool invertMatrixInPlace(std::span<double> a, int n);

}  // namespace markers
