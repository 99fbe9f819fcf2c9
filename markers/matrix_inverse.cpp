#include "markers/matrix_inverse.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "markers/config.h"

namespace markers {

bool invertMatrixInPlace(std::span<double> a, int n) {
  if (n < 1 || a.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) return false;
  if (n == 1) {
    // No pivot limit for a scalar, but a zero has no inverse.
    if (a[0] == 0.0) return false;
    a[0] = 1.0 / a[0];
    return true;
  }
  const auto at = [&](int row, int col) -> double& {
    return a[static_cast<std::size_t>(row) * static_cast<std::size_t>(n) + static_cast<std::size_t>(col)];
  };
  // The tracker inverts 3 x 3 and 8 x 8 matrices on every frame: keep the
  // swap record off the heap for such sizes.
  constexpr int kSmall = 16;
  std::array<int, kSmall> smallRecord{};
  std::vector<int> largeRecord;
  if (n > kSmall) largeRecord.resize(static_cast<std::size_t>(n));
  int* const pivotRow = n > kSmall ? largeRecord.data() : smallRecord.data();
  for (int k = 0; k < n; ++k) {
    // The first row with the largest magnitude in column k.
    int best = k;
    double largest = -1.0;
    for (int i = k; i < n; ++i) {
      const double magnitude = std::fabs(at(i, k));
      if (magnitude > largest) {
        largest = magnitude;
        best = i;
      }
    }
    if (largest <= config::kPivotLimit) return false;
    pivotRow[k] = best;
    if (best != k) {
      for (int j = 0; j < n; ++j) std::swap(at(k, j), at(best, j));
    }

    const double pivot = at(k, k);
    for (int j = 0; j < n; ++j) {
      if (j != k) at(k, j) = at(k, j) / pivot;
    }
    at(k, k) = 1.0 / pivot;

    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      const double factor = at(i, k);
      for (int j = 0; j < n; ++j) {
        if (j != k) at(i, j) = at(i, j) - factor * at(k, j);
      }
      at(i, k) = -factor * at(k, k);
    }
  }
  // Row swaps of the elimination become column swaps of the inverse, undone
  // in reverse order.
  for (int k = n - 1; k >= 0; --k) {
    const int other = pivotRow[k];
    if (other != k) {
      for (int i = 0; i < n; ++i) std::swap(at(i, k), at(i, other));
    }
  }
  return true;
}

}  // namespace markers
