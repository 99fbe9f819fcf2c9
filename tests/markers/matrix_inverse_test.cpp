/*
 * Exercises the in-place inversion of square matrices stored row by row in a flat vector.
 * Successful cases are mostly judged by multiplying the result with the untouched original and
 * comparing with the identity, so no inverse has to be written down. The remaining tests fix the
 * boundary of refusal: pivots too close to zero, dependent rows, and sizes that do not fit the
 * data.
 */
#include "markers/matrix_inverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace markers {
namespace {

constexpr double kIdentityTolerance = 1e-12;

std::vector<double> multiply(const std::vector<double>& a, const std::vector<double>& b, int n) {
  std::vector<double> product(static_cast<std::size_t>(n * n), 0.0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      for (int i = 0; i < n; ++i) product[r * n + c] += a[r * n + i] * b[i * n + c];
    }
  }
  return product;
}

// Inverts a copy, because the call overwrites its argument and the original is still needed for
// the products. Both orders are multiplied, so the result must be a left and a right inverse.
void expectInverse(const std::vector<double>& matrix, int n) {
  std::vector<double> inverse = matrix;
  ASSERT_TRUE(invertMatrixInPlace(inverse, n));
  for (const auto& product : {multiply(matrix, inverse, n), multiply(inverse, matrix, n)}) {
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        EXPECT_NEAR(product[r * n + c], r == c ? 1.0 : 0.0, kIdentityTolerance) << r << "," << c;
      }
    }
  }
}

TEST(MatrixInverse, InvertsMatricesThatNeedRowSwaps) {
  // Zero leading pivots force swaps in several columns.
  expectInverse({0, 2, 1,  //
                 3, 0, 0,  //
                 1, 1, 0},
                3);
  expectInverse({0, 1, 0, 0,  //
                 0, 0, 0, 2,  //
                 5, 0, 0, 0,  //
                 0, 0, 7, 1},
                4);
}

TEST(MatrixInverse, InvertsAHomographySystem) {
  // The 8 x 8 system of a marker square (100,100)-(110,110) seen as a
  // slightly skewed quadrilateral.
  const double world[4][2] = {{100, 100}, {110, 100}, {110, 110}, {100, 110}};
  const double image[4][2] = {{198, 158}, {101, 159}, {100, 60}, {199, 61}};
  std::vector<double> a;
  for (int k = 0; k < 4; ++k) {
    const double X = world[k][0], Y = world[k][1], x = image[k][0], y = image[k][1];
    // Each point gives two rows, from x * (g*X + h*Y + 1) = a*X + b*Y + c and the same for y, with
    // the eight unknowns in the order a to h.
    a.insert(a.end(), {X, Y, 1, 0, 0, 0, -X * x, -Y * x});
    a.insert(a.end(), {0, 0, 0, X, Y, 1, -X * y, -Y * y});
  }
  std::vector<double> inverse = a;
  ASSERT_TRUE(invertMatrixInPlace(inverse, 8));
  const auto product = multiply(a, inverse, 8);
  for (int r = 0; r < 8; ++r) {
    // Entries run from 1 to beyond 20,000 (110 * 199 = 21,890), so rounding grows and the bound is
    // looser than kIdentityTolerance.
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(product[r * 8 + c], r == c ? 1.0 : 0.0, 1e-9);
  }
}

TEST(MatrixInverse, InvertsLargerMatrices) {
  // Beyond the sizes the tracker uses: a 20 x 20 permuted, diagonally
  // dominant matrix.
  constexpr int n = 20;
  std::vector<double> a(n * n, 0.0);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) a[r * n + c] = ((r * 7 + c * 3) % 5) * 0.1;
    // 3 and 20 share no factor, so each row gets its large entry in a different column. The small
    // terms of a row sum to 4.0, well below the 10 or more added here.
    a[r * n + (r * 3) % n] += 10.0 + r;
  }
  expectInverse(a, n);
}

TEST(MatrixInverse, GivesExactValuesForAPermutedDiagonal) {
  std::vector<double> a = {0, 2, 4, 0};
  ASSERT_TRUE(invertMatrixInPlace(a, 2));
  // The reciprocals of 2 and 4 are exact in binary, so equality can be demanded; they land
  // transposed, 1/4 at the top right.
  EXPECT_EQ(a, (std::vector<double>{0, 0.25, 0.5, 0}));
}

struct PivotCase {
  double smallPivot;
  bool invertible;
};

void PrintTo(const PivotCase& c, std::ostream* os) {
  *os << "pivot " << c.smallPivot << (c.invertible ? ", invertible" : ", singular");
}

class MatrixInversePivotLimit : public testing::TestWithParam<PivotCase> {};

TEST_P(MatrixInversePivotLimit, FailsAtOrBelowTheLimit) {
  // The matrix is diag(1, smallPivot, 1), so no row swap can replace the small pivot. Its
  // magnitude decides: 1e-10 fails with either sign, 2e-10 passes.
  std::vector<double> a = {1, 0,
                           0,  //
                           0, GetParam().smallPivot,
                           0,  //
                           0, 0,
                           1};
  EXPECT_EQ(invertMatrixInPlace(a, 3), GetParam().invertible);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatrixInversePivotLimit,
                         testing::Values(PivotCase{0.0, false}, PivotCase{1e-10, false}, PivotCase{-1e-10, false},
                                         PivotCase{2e-10, true}, PivotCase{-2e-10, true}));

TEST(MatrixInverse, RefusesSingularMatricesAndWrongSizes) {
  // Row 1 is twice row 0, so elimination leaves no pivot for one column.
  std::vector<double> singular = {1, 2, 3, 2, 4, 6, 1, 0, 1};
  EXPECT_FALSE(invertMatrixInPlace(singular, 3));
  std::vector<double> tooShort(8, 1.0);
  EXPECT_FALSE(invertMatrixInPlace(tooShort, 3));
  // The empty vector does match 0 * 0 elements, so n = 0 has to be refused for itself.
  std::vector<double> empty;
  EXPECT_FALSE(invertMatrixInPlace(empty, 0));
}

TEST(MatrixInverse, InvertsAScalarAndRefusesZero) {
  std::vector<double> scalar = {4.0};
  ASSERT_TRUE(invertMatrixInPlace(scalar, 1));
  EXPECT_EQ(scalar[0], 0.25);
  std::vector<double> zero = {0.0};
  EXPECT_FALSE(invertMatrixInPlace(zero, 1));
}

}  // namespace
}  // namespace markers
