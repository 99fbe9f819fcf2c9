// In-place inversion of a small dense matrix, the elimination every part of
// the tracker uses (arMatrixSelfInv), so that results match bit for bit.
#pragma once

#include <span>

namespace markers {

// Inverts the n x n row-major matrix `a` in place by Gauss-Jordan elimination
// with row pivoting; a pivot whose magnitude is at or below
// config::kPivotLimit counts as zero. Returns false, with `a` partly eliminated, for a
// (numerically) singular matrix or when `a` does not hold n * n values.
bool invertMatrixInPlace(std::span<double> a, int n);

}  // namespace markers
