#include "markers/pose.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "markers/config.h"
#include "markers/double_pair.h"
#include "markers/matrix_inverse.h"

namespace markers {
namespace {

using Vec2 = std::array<double, 2>;
using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // row-major

using config::kDiscriminantRoundingLimit;
using config::kPi;
using config::kSmallPolarAngle;

struct Correspondences {
  std::array<Vec2, 4> image;   // ideal image corners u_k
  std::array<Vec3, 4> marker;  // centred marker points P_k
  Vec3 offset{};               // added to marker points to centre them
};

int wrap4(int index) { return ((index % 4) + 4) % 4; }

Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The vector divided by its length, or nothing for a zero or non-finite one.
std::optional<Vec3> normalised(const Vec3& v) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
  return Vec3{v[0] / length, v[1] / length, v[2] / length};
}

// --- Rotation matrix and its angles -------------------------------------

struct SinCos {
  double s, c;
};

SinCos sinCos(double angle) { return {std::sin(angle), std::cos(angle)}; }

// Rz(a) * Ry(b) * Rz(c - a) from the sines and cosines of a, b, c, entries
// in the order the reference evaluates.
Mat3 rotationOfAngles(SinCos a, SinCos b, SinCos c) {
  const double sa = a.s, ca = a.c, sb = b.s, cb = b.c, sc = c.s, cc = c.c;
  Mat3 r;
  r[0][0] = ca * ca * cb * cc + sa * sa * cc + sa * ca * cb * sc - sa * ca * sc;
  r[0][1] = -ca * ca * cb * sc - sa * sa * sc + sa * ca * cb * cc - sa * ca * cc;
  r[0][2] = ca * sb;
  r[1][0] = sa * ca * cb * cc - sa * ca * cc + sa * sa * cb * sc + ca * ca * sc;
  r[1][1] = -sa * ca * cb * sc + sa * ca * sc + sa * sa * cb * cc + ca * ca * cc;
  r[1][2] = sa * sb;
  r[2][0] = -ca * sb * cc - sa * sb * sc;
  r[2][1] = ca * sb * sc - sa * sb * cc;
  r[2][2] = cb;
  return r;
}

Mat3 rotationOfAngles(const Vec3& angles) {
  return rotationOfAngles(sinCos(angles[0]), sinCos(angles[1]), sinCos(angles[2]));
}

// The angle whose cosine and sine these are, after pulling them into range
// in the reference's order.
double angleOf(double cosine, double sine) {
  if (cosine > 1.0) {
    cosine = 1.0;
    sine = 0.0;
  }
  if (cosine < -1.0) {
    cosine = -1.0;
    sine = 0.0;
  }
  if (sine > 1.0) {
    sine = 1.0;
    cosine = 0.0;
  }
  if (sine < -1.0) {
    sine = -1.0;
    cosine = 0.0;
  }
  const double angle = std::acos(cosine);
  return sine < 0.0 ? -angle : angle;
}

// Angles (a, b, c) with rotationOfAngles(a, b, c) = r (arGetAngle); clamps
// r[2][2] to [-1, 1] in place.
Vec3 anglesOfRotation(Mat3& r) {
  r[2][2] = std::clamp(r[2][2], -1.0, 1.0);
  const double b = std::acos(r[2][2]);
  const double sb = std::sin(b);
  if (b < kSmallPolarAngle) return {0.0, 0.0, angleOf(r[0][0], r[1][0])};

  const double den = r[0][2] * r[0][2] + r[1][2] * r[1][2];
  if (den == 0.0 || sb == 0.0) {
    // The z axis points straight away from the camera (b = pi): a is free.
    // Taking a = 0 keeps the marker facing the camera, where the
    // reference's 0 / 0 would send the search to a mirrored pose.
    return {0.0, b, angleOf(r[1][1], r[1][0])};
  }
  const double a = angleOf(r[0][2] / sb, r[1][2] / sb);
  const double sinC = (r[2][1] * r[0][2] - r[2][0] * r[1][2]) / den;
  const double cosC = -(r[0][2] * r[2][0] + r[1][2] * r[2][1]) / den;
  return {a, b, angleOf(cosC, sinC)};
}

// --- Initial rotation (arGetInitRot) --------------------------------------

// Direction in camera space of the vanishing point of two opposite sides.
std::optional<Vec3> vanishingDirection(const double (&mat)[3][4], const double l1[3], const double l2[3]) {
  const double w1 = l1[0] * l2[1] - l2[0] * l1[1];
  const double w2 = l1[1] * l2[2] - l2[1] * l1[2];
  const double w3 = l1[2] * l2[0] - l2[2] * l1[0];
  const Vec3 d = {w1 * (mat[0][1] * mat[1][2] - mat[0][2] * mat[1][1]) + w2 * mat[1][1] - w3 * mat[0][1],
                  -w1 * mat[0][0] * mat[1][2] + w3 * mat[0][0], w1 * mat[0][0] * mat[1][1]};
  return normalised(d);
}

// Projection through the left 3 x 3 block of the camera matrix.
std::optional<Vec2> projectDirection(const double (&mat)[3][4], const Vec3& p) {
  const double h = mat[2][0] * p[0] + mat[2][1] * p[1] + mat[2][2] * p[2];
  if (h == 0.0) return std::nullopt;
  return Vec2{(mat[0][0] * p[0] + mat[0][1] * p[1] + mat[0][2] * p[2]) / h,
              (mat[1][0] * p[0] + mat[1][1] * p[1] + mat[1][2] * p[2]) / h};
}

// Turns `d` so that it runs the way the image edge st -> ed does.
bool orientAlongEdge(const double (&mat)[3][4], const Mat3& inverseBlock, const double st[2], const double ed[2],
                     Vec3& d) {
  Vec3 a;
  for (int r = 0; r < 3; ++r) {
    a[r] = inverseBlock[r][0] * st[0] * 10.0 + inverseBlock[r][1] * st[1] * 10.0 + inverseBlock[r][2] * 10.0;
  }
  const Vec3 b = {a[0] + d[0], a[1] + d[1], a[2] + d[2]};
  const auto pa = projectDirection(mat, a);
  const auto pb = projectDirection(mat, b);
  if (!pa || !pb) return false;
  const double along = (ed[0] - st[0]) * ((*pb)[0] - (*pa)[0]) + (ed[1] - st[1]) * ((*pb)[1] - (*pa)[1]);
  if (along < 0.0) d = {-d[0], -d[1], -d[2]};
  return true;
}

// The two unit vectors P with P . v = ca and P . n = 0 (n a unit vector
// orthogonal to v).
std::optional<std::array<Vec3, 2>> unitVectorsAtCosine(Vec3 v, Vec3 n, double ca) {
  // Solve for the two components whose 2 x 2 determinant is non-zero.
  // Either y or x trades places with z when x, y alone are degenerate.
  int swapped = -1;
  constexpr int swapWith = 2;
  if (n[1] * v[0] - v[1] * n[0] == 0.0) {
    swapped = n[2] * v[0] - v[2] * n[0] != 0.0 ? 1 : 0;
    std::swap(v[swapped], v[swapWith]);
    std::swap(n[swapped], n[swapWith]);
  }
  const double det = n[1] * v[0] - v[1] * n[0];
  if (det == 0.0) return std::nullopt;
  const double negDet = n[0] * v[1] - v[0] * n[1];
  const double k1 = (v[1] * n[2] - n[1] * v[2]) / det;
  const double k2 = (n[1] * ca) / det;
  const double k3 = (v[0] * n[2] - n[0] * v[2]) / negDet;
  const double k4 = (n[0] * ca) / negDet;

  const double alpha = k1 * k1 + k3 * k3 + 1.0;
  const double beta = k1 * k2 + k3 * k4;
  const double gamma = k2 * k2 + k4 * k4 - 1.0;
  double discriminant = beta * beta - alpha * gamma;
  if (discriminant < 0.0) {
    if (std::fabs(discriminant) > kDiscriminantRoundingLimit * std::max(beta * beta, std::fabs(alpha * gamma))) {
      return std::nullopt;
    }
    discriminant = 0.0;
  }
  const double root = std::sqrt(discriminant);
  std::array<Vec3, 2> solutions;
  const double zs[2] = {(-beta + root) / alpha, (-beta - root) / alpha};
  for (int s = 0; s < 2; ++s) {
    solutions[s] = {k1 * zs[s] + k2, k3 * zs[s] + k4, zs[s]};
    if (swapped >= 0) std::swap(solutions[s][swapped], solutions[s][swapWith]);
  }
  return solutions;
}

// Replaces two nearly orthogonal unit directions by the closest orthogonal
// pair in their plane (check_rotation).
bool orthogonalise(Vec3& v1, Vec3& v2) {
  const auto n = normalised(cross(v1, v2));
  if (!n) return false;
  const double cb = std::fabs(dot(v1, v2));
  const double ca = (std::sqrt(cb + 1.0) + std::sqrt(1.0 - cb)) * 0.5;
  const auto first = unitVectorsAtCosine(v1, *n, ca);
  const auto second = unitVectorsAtCosine(v2, *n, ca);
  if (!first || !second) return false;
  const Vec3* pairs[4][2] = {{&(*first)[0], &(*second)[0]},
                             {&(*first)[0], &(*second)[1]},
                             {&(*first)[1], &(*second)[0]},
                             {&(*first)[1], &(*second)[1]}};
  int best = 0;
  double bestError = std::fabs(dot(*pairs[0][0], *pairs[0][1]));
  for (int p = 1; p < 4; ++p) {
    const double error = std::fabs(dot(*pairs[p][0], *pairs[p][1]));
    if (error <= bestError) {  // the later pair wins a tie
      bestError = error;
      best = p;
    }
  }
  v1 = *pairs[best][0];
  v2 = *pairs[best][1];
  return true;
}

std::optional<Mat3> initialRotation(const CameraParam& camera, const MarkerInfo& marker, int dir) {
  Mat3 block;
  std::array<double, 9> inverse;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) inverse[r * 3 + c] = camera.mat[r][c];
  }
  if (!invertMatrixInPlace(inverse, 3)) return std::nullopt;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) block[r][c] = inverse[r * 3 + c];
  }

  std::array<Vec3, 2> axes;
  // Side pairs parallel to the marker's x axis (j = 0) and y axis (j = 1),
  // each checked against the image edge running along that axis.
  const int edgeStart[2] = {wrap4(4 - dir), wrap4(7 - dir)};
  const int edgeEnd[2] = {wrap4(5 - dir), wrap4(4 - dir)};
  for (int j = 0; j < 2; ++j) {
    const auto d = vanishingDirection(camera.mat, marker.line[wrap4(4 - dir + j)], marker.line[wrap4(6 - dir + j)]);
    if (!d) return std::nullopt;
    axes[j] = *d;
    if (!orientAlongEdge(camera.mat, block, marker.vertex[edgeStart[j]], marker.vertex[edgeEnd[j]], axes[j])) {
      return std::nullopt;
    }
  }
  if (!orthogonalise(axes[0], axes[1])) return std::nullopt;
  const auto z = normalised(cross(axes[0], axes[1]));
  if (!z) return std::nullopt;

  Mat3 rotation;
  for (int r = 0; r < 3; ++r) rotation[r] = {axes[0][r], axes[1][r], (*z)[r]};
  return rotation;
}

// --- Fitting ---------------------------------------------------------------

Correspondences correspondences(const MarkerInfo& marker, int dir, const double centre[2], double width) {
  const double half = width / 2.0;
  const double points[4][2] = {{centre[0] - half, centre[1] + half},
                               {centre[0] + half, centre[1] + half},
                               {centre[0] + half, centre[1] - half},
                               {centre[0] - half, centre[1] - half}};
  Correspondences result;
  double maxX = -1e10, maxY = -1e10, minX = 1e10, minY = 1e10;
  for (const auto& p : points) {
    maxX = std::max(maxX, p[0]);
    maxY = std::max(maxY, p[1]);
    minX = std::min(minX, p[0]);
    minY = std::min(minY, p[1]);
  }
  result.offset = {-(maxX + minX) / 2.0, -(maxY + minY) / 2.0, -(0.0 + 0.0) / 2.0};
  for (int k = 0; k < 4; ++k) {
    const double* corner = marker.vertex[wrap4(4 - dir + k)];
    result.image[k] = {corner[0], corner[1]};
    result.marker[k] = {points[k][0] + result.offset[0], points[k][1] + result.offset[1], 0.0 + result.offset[2]};
  }
  return result;
}

Vec3 rotate(const Mat3& r, const Vec3& p) {
  Vec3 w;
  for (int i = 0; i < 3; ++i) w[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
  return w;
}

// Least-squares translation for a fixed rotation (arGetTransMat3's solve),
// over any number of points: the normal equations' sums run over the rows
// point by point, x row first, as the explicit matrix product would.
template <std::size_t N>
std::optional<Vec3> solveTranslation(const double (&mat)[3][4], const Mat3& rotation, std::span<const Vec3, N> marker,
                                     std::span<const Vec2, N> observed) {
  std::array<double, 9> normal{};
  Vec3 rhs{};
  const auto accumulate = [&](const double(&row)[3], double g) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) normal[r * 3 + c] += row[r] * row[c];
      rhs[r] += row[r] * g;
    }
  };
  for (std::size_t k = 0; k < marker.size(); ++k) {
    const Vec3 w = rotate(rotation, marker[k]);
    const double ux = observed[k][0], uy = observed[k][1];
    const double xRow[3] = {mat[0][0], mat[0][1], mat[0][2] - ux};
    accumulate(xRow, w[2] * ux - mat[0][0] * w[0] - mat[0][1] * w[1] - mat[0][2] * w[2]);
    const double yRow[3] = {0.0, mat[1][1], mat[1][2] - uy};
    accumulate(yRow, w[2] * uy - mat[1][1] * w[1] - mat[1][2] * w[2]);
  }
  if (!invertMatrixInPlace(normal, 3)) return std::nullopt;
  Vec3 t;
  for (int r = 0; r < 3; ++r) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) sum += normal[r * 3 + c] * rhs[c];
    t[r] = sum;
  }
  return t;
}

// --- Rotation search (arModifyMatrix) ---------------------------------------
//
// Each step tries the 27 rotations of three values per angle. The entries
// of Rz(a) Ry(b) Rz(c - a) are sums of products whose leading factors
// depend on a alone or on a and b; those products, the third rotation
// column and its camera product depend on no c and are formed once per
// (a, b) pair instead of once per candidate. Each candidate then forms the
// rest with the same operands in the same order, so its error is the one
// the rotation matrix written out would give, to the bit.

// Two candidates side by side, one in each lane.
using CandidatePair = DoublePair;

// The products of a candidate's rotation that depend on a alone, and on a
// and b; for one candidate (double) or two (CandidatePair).
template <typename V>
struct AngleATerms {
  V saSa, saCa, caCa;
};

template <typename V>
struct AngleABTerms {
  V caCaCb, saCaCb, saSaCb;  // leading products of the first two columns
  V caSb, saSb;              // the third column's first two entries
  V third[3];                // C . third column, per row (times P_k.z per point)
};

AngleATerms<double> angleATerms(SinCos a) { return {a.s * a.s, a.s * a.c, a.c * a.c}; }

AngleABTerms<double> angleABTerms(const double (&mat)[3][4], SinCos a, SinCos b) {
  AngleABTerms<double> t;
  t.caCaCb = a.c * a.c * b.c;
  t.saCaCb = a.s * a.c * b.c;
  t.saSaCb = a.s * a.s * b.c;
  t.caSb = a.c * b.s;
  t.saSb = a.s * b.s;
  for (int r = 0; r < 3; ++r) {
    t.third[r] = mat[r][0] * t.caSb + mat[r][1] * t.saSb + mat[r][2] * b.c;
  }
  return t;
}

// The terms of two candidates side by side.
AngleATerms<CandidatePair> sideBySide(const AngleATerms<double>& x, const AngleATerms<double>& y) {
  return {CandidatePair{x.saSa, y.saSa}, CandidatePair{x.saCa, y.saCa}, CandidatePair{x.caCa, y.caCa}};
}

AngleABTerms<CandidatePair> sideBySide(const AngleABTerms<double>& x, const AngleABTerms<double>& y) {
  AngleABTerms<CandidatePair> t;
  t.caCaCb = CandidatePair{x.caCaCb, y.caCaCb};
  t.saCaCb = CandidatePair{x.saCaCb, y.saCaCb};
  t.saSaCb = CandidatePair{x.saSaCb, y.saSaCb};
  t.caSb = CandidatePair{x.caSb, y.caSb};
  t.saSb = CandidatePair{x.saSb, y.saSb};
  for (int r = 0; r < 3; ++r) t.third[r] = CandidatePair{x.third[r], y.third[r]};
  return t;
}

// The sine and cosine of `angle`: those of the same value (to the bit: the
// sine keeps the sign of a zero) among `known`, else computed.
SinCos sinCosOf(double angle, const std::array<double, 3>& known, const std::array<SinCos, 3>& trig) {
  for (int i = 0; i < 3; ++i) {
    if (std::bit_cast<std::uint64_t>(known[i]) == std::bit_cast<std::uint64_t>(angle)) return trig[i];
  }
  return sinCos(angle);
}

// The camera's projection of the translation, the same for every candidate.
std::array<double, 3> projectedTranslation(const double (&mat)[3][4], const Vec3& t) {
  std::array<double, 3> m;
  for (int r = 0; r < 3; ++r) m[r] = mat[r][0] * t[0] + mat[r][1] * t[1] + mat[r][2] * t[2] + mat[r][3];
  return m;
}

// Sum of squared distances between the observed corners and the marker
// points projected with [Rot(a, b, c) | t], for the c whose sine and cosine
// are given (a double, or a pair of candidates). A point projecting to
// infinity makes the sum non-finite.
// (Vectors pass by reference: their by-value passing differs between
// processors with and without vector registers.)
template <typename V, typename T, std::size_t N>
void candidateError(const double (&mat)[3][4], const AngleATerms<T>& a, const AngleABTerms<T>& ab, const V& sc,
                    const V& cc, const std::array<double, 3>& translation, std::span<const Vec3, N> marker,
                    std::span<const Vec2, N> observed, V& error) {
  const V r00 = ab.caCaCb * cc + a.saSa * cc + ab.saCaCb * sc - a.saCa * sc;
  const V r01 = -(ab.caCaCb * sc) - a.saSa * sc + ab.saCaCb * cc - a.saCa * cc;
  const V r10 = ab.saCaCb * cc - a.saCa * cc + ab.saSaCb * sc + a.caCa * sc;
  const V r11 = -(ab.saCaCb * sc) + a.saCa * sc + ab.saSaCb * cc + a.caCa * cc;
  const V r20 = -(ab.caSb * cc) - ab.saSb * sc;
  const V r21 = ab.caSb * sc - ab.saSb * cc;
  // Unrolled, so that the small arrays stay in registers.
  V m0[3], m1[3];
#pragma GCC unroll 3
  for (int r = 0; r < 3; ++r) {
    m0[r] = mat[r][0] * r00 + mat[r][1] * r10 + mat[r][2] * r20;
    m1[r] = mat[r][0] * r01 + mat[r][1] * r11 + mat[r][2] * r21;
  }
  error = V{};  // +0.0 in every lane, as a sum starts
  const auto addPoint = [&](std::size_t k) {
    V h[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
      h[r] = m0[r] * marker[k][0] + m1[r] * marker[k][1] + ab.third[r] * marker[k][2] + translation[r];
    }
    const V dx = observed[k][0] - h[0] / h[2];
    const V dy = observed[k][1] - h[1] / h[2];
    error += dx * dx + dy * dy;
  };
  if constexpr (N == std::dynamic_extent) {
    for (std::size_t k = 0; k < marker.size(); ++k) addPoint(k);
  } else {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < N; ++k) addPoint(k);
  }
}

// Coordinate search over the three angles of the rotation (arModifyMatrix).
// Returns the sum of squared point distances of the last step.
template <std::size_t N>
double searchRotation(const double (&mat)[3][4], Mat3& rotation, const Vec3& t, std::span<const Vec3, N> marker,
                      std::span<const Vec2, N> observed) {
  Vec3 angles = anglesOfRotation(rotation);
  double step = config::kRotationSearchInitialStep * kPi / 180.0;
  const std::array<double, 3> translation = projectedTranslation(mat, t);
  // Remembered across steps: when no candidate of a step has a finite error
  // below the start value, the search goes on from these (initially zero).
  Vec3 bestAngles = {0.0, 0.0, 0.0};
  int bestOffset[3] = {0, 0, 0};
  double best = config::kRotationSearchStartError;
  std::array<std::array<double, 3>, 3> values{};
  std::array<std::array<SinCos, 3>, 3> trig{};
  for (int s = 0; s < config::kRotationSearchSteps; ++s) {
    best = config::kRotationSearchStartError;
    // Each angle takes three values per step: their sines and cosines serve
    // all 27 candidates.
    // all 27 candidates; a value the previous step had (the new centre,
    // often a neighbour too) keeps its sine and cosine.
    const auto previousValues = values;
    const auto previousTrig = trig;
    for (int axis = 0; axis < 3; ++axis) {
      for (int o = -1; o <= 1; ++o) {
        const double value = angles[axis] + step * o;
        values[axis][o + 1] = value;
        trig[axis][o + 1] = s == 0 ? sinCos(value) : sinCosOf(value, previousValues[axis], previousTrig[axis]);
      }
    }
    // Candidate n = 9 (i + 1) + 3 (j + 1) + (k + 1). Those with k = -1 and
    // 0 go in pairs sharing their a and b; those with k = 1 pair up across
    // consecutive (a, b), the last alone.
    std::array<AngleATerms<double>, 3> aTerms;
    std::array<AngleABTerms<double>, 9> abTerms;
    for (int i = 0; i < 3; ++i) {
      aTerms[i] = angleATerms(trig[0][i]);
      for (int j = 0; j < 3; ++j) abTerms[3 * i + j] = angleABTerms(mat, trig[0][i], trig[1][j]);
    }
    std::array<double, 27> errors;
    const CandidatePair firstTwoSines = {trig[2][0].s, trig[2][1].s};
    const CandidatePair firstTwoCosines = {trig[2][0].c, trig[2][1].c};
    for (int ab = 0; ab < 9; ++ab) {
      CandidatePair pair;
      candidateError(mat, aTerms[ab / 3], abTerms[ab], firstTwoSines, firstTwoCosines, translation, marker, observed,
                     pair);
      errors[3 * ab] = pair[0];
      errors[3 * ab + 1] = pair[1];
    }
    const CandidatePair lastSine = {trig[2][2].s, trig[2][2].s};
    const CandidatePair lastCosine = {trig[2][2].c, trig[2][2].c};
    for (int ab = 0; ab + 1 < 9; ab += 2) {
      CandidatePair pair;
      candidateError(mat, sideBySide(aTerms[ab / 3], aTerms[(ab + 1) / 3]), sideBySide(abTerms[ab], abTerms[ab + 1]),
                     lastSine, lastCosine, translation, marker, observed, pair);
      errors[3 * ab + 2] = pair[0];
      errors[3 * (ab + 1) + 2] = pair[1];
    }
    candidateError(mat, aTerms[2], abTerms[8], trig[2][2].s, trig[2][2].c, translation, marker, observed, errors[26]);
    for (int n = 0; n < 27; ++n) {
      if (std::isfinite(errors[n]) && errors[n] < best) {
        best = errors[n];
        const int i = n / 9, j = n / 3 % 3, k = n % 3;
        bestAngles = {values[0][i], values[1][j], values[2][k]};
        bestOffset[0] = i - 1;
        bestOffset[1] = j - 1;
        bestOffset[2] = k - 1;
      }
    }
    if (bestOffset[0] == 0 && bestOffset[1] == 0 && bestOffset[2] == 0) step *= 0.5;
    angles = bestAngles;
  }
  rotation = rotationOfAngles(sinCosOf(angles[0], values[0], trig[0]), sinCosOf(angles[1], values[1], trig[1]),
                              sinCosOf(angles[2], values[2], trig[2]));
  return best;
}

bool isFinite(const double* values, int count) {
  return std::all_of(values, values + count, [](double v) { return std::isfinite(v); });
}

// One fitting round (arGetTransMat3's loop body) over any number of
// correspondences: translation, rotation search, translation, rotation
// search; `rotation` continues from the one given. Writes [R | t] with the
// points' offset folded back into t and returns the mean squared distance
// of the last search step, or nothing when a translation solve fails.
template <std::size_t N>
std::optional<double> fitRound(const double (&mat)[3][4], Mat3& rotation, std::span<const Vec3, N> points,
                               std::span<const Vec2, N> observed, const Vec3& offset, double result[3][4]) {
  const auto first = solveTranslation(mat, rotation, points, observed);
  if (!first) return std::nullopt;
  searchRotation(mat, rotation, *first, points, observed);
  const auto t = solveTranslation(mat, rotation, points, observed);
  if (!t) return std::nullopt;
  const double error = searchRotation(mat, rotation, *t, points, observed) / static_cast<double>(points.size());
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) result[row][col] = rotation[row][col];
    result[row][3] =
        rotation[row][0] * offset[0] + rotation[row][1] * offset[1] + rotation[row][2] * offset[2] + (*t)[row];
  }
  return error;
}

}  // namespace

double estimatePose(const CameraParam& camera, const MarkerInfo& marker, const double centre[2], double width,
                    double transform[3][4]) {
  if (!(width > 0.0) || !std::isfinite(width) || !isFinite(centre, 2) || !isFinite(&marker.line[0][0], 12) ||
      !isFinite(&marker.vertex[0][0], 8) || !isFinite(&camera.mat[0][0], 12) || !isFinite(camera.dist, 4)) {
    return -1.0;
  }
  // Directions count modulo 4: -1 (no match) indexes like 3.
  const int dir = wrap4(marker.dir);
  auto rotation = initialRotation(camera, marker, dir);
  if (!rotation) return -1.0;

  Correspondences points = correspondences(marker, dir, centre, width);
  std::array<Vec2, 4> observed;
  for (int k = 0; k < 4; ++k) {
    idealToObserved(camera.dist, points.image[k][0], points.image[k][1], observed[k][0], observed[k][1]);
  }

  double result[3][4];
  double error = 0.0;
  for (int round = 0; round < config::kPoseMaxRounds; ++round) {
    const auto roundError = fitRound(camera.mat, *rotation, std::span<const Vec3, 4>(points.marker),
                                     std::span<const Vec2, 4>(observed), points.offset, result);
    if (!roundError) return -1.0;
    error = *roundError;
    if (error < config::kPoseStopError) break;
  }
  // Overflow in the fit (corners far outside any image) is a failure, not
  // a transform.
  if (!std::isfinite(error) || !isFinite(&result[0][0], 12)) return -1.0;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) transform[row][col] = result[row][col];
  }
  return error;
}

double fitPointsRound(const CameraParam& camera, double rotation[3][3], std::span<const std::array<double, 3>> points,
                      std::span<const std::array<double, 2>> observed, const double offset[3], double transform[3][4]) {
  if (points.empty() || points.size() != observed.size() || rotation == nullptr || offset == nullptr ||
      transform == nullptr) {
    return -1.0;
  }
  Mat3 r;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r[row][col] = rotation[row][col];
  }
  double result[3][4];
  const auto error =
      fitRound<std::dynamic_extent>(camera.mat, r, points, observed, {offset[0], offset[1], offset[2]}, result);
  if (!error) return -1.0;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) rotation[row][col] = r[row][col];
    for (int col = 0; col < 4; ++col) transform[row][col] = result[row][col];
  }
  return *error;
}

int transformToQuatPos(const double transform[3][4], double quat[4], double pos[3]) {
  double w = transform[0][0] + transform[1][1] + transform[2][2] + 1.0;
  // A trace of -1 or less (or a non-finite one) has no quaternion here.
  if (!(w > 0.0)) return -1;
  w = std::sqrt(w);
  quat[0] = (transform[1][2] - transform[2][1]) / (w * 2.0);
  quat[1] = (transform[2][0] - transform[0][2]) / (w * 2.0);
  quat[2] = (transform[0][1] - transform[1][0]) / (w * 2.0);
  quat[3] = w / 2.0;
  pos[0] = transform[0][3];
  pos[1] = transform[1][3];
  pos[2] = transform[2][3];
  return 0;
}

void rotationFromAngles(double a, double b, double c, double rotation[3][3]) {
  const Mat3 r = rotationOfAngles(Vec3{a, b, c});
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) rotation[row][col] = r[row][col];
  }
}

}  // namespace markers
