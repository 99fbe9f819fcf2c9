/*
 * Fits the transform that carries a square marker's plane into camera space. The start rotation
 * comes from the marker's fitted edge lines and corners. The fit then alternates a least-squares
 * translation for the current rotation with a grid search over three angles for the current
 * translation, carrying the improved rotation into each next step. It measures error at the four
 * corners in observed pixels, after lens distortion has been put back. A failing step ends the
 * whole estimate with -1, and the caller's matrix is written only once the result is known to be
 * finite.
 */
#include "reference_pose.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "markers/matrix_inverse.h"

namespace markers::testing_support {
namespace {

constexpr double kPi = 3.14159265358979323846;

// C++'s % keeps the sign of its left operand, so -1 % 4 is -1; adding 4 and reducing again gives
// 3, a valid index.
int wrap4(int i) { return ((i % 4) + 4) % 4; }

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

bool unit(double v[3]) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The negated comparison also catches NaN. On failure v is left undivided.
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
  return true;
}

// arGetRot: the rotation of angles (a, b, c), its sines and cosines formed here.
void getRot(double a, double b, double c, double rot[3][3]) {
  const double sa = std::sin(a), ca = std::cos(a);
  const double sb = std::sin(b), cb = std::cos(b);
  const double sc = std::sin(c), cc = std::cos(c);
  // The product is Rz(a) * Ry(b) * Rz(c - a). At b = 0 it collapses to a turn by c alone, and its
  // last column is (cos a sin b, sin a sin b, cos b), which getAngle relies on to read the angles
  // back.
  rot[0][0] = ca * ca * cb * cc + sa * sa * cc + sa * ca * cb * sc - sa * ca * sc;
  rot[0][1] = -ca * ca * cb * sc - sa * sa * sc + sa * ca * cb * cc - sa * ca * cc;
  rot[0][2] = ca * sb;
  rot[1][0] = sa * ca * cb * cc - sa * ca * cc + sa * sa * cb * sc + ca * ca * sc;
  rot[1][1] = -sa * ca * cb * sc + sa * ca * sc + sa * sa * cb * cc + ca * ca * cc;
  rot[1][2] = sa * sb;
  rot[2][0] = -ca * sb * cc - sa * sb * sc;
  rot[2][1] = ca * sb * sc - sa * sb * cc;
  rot[2][2] = cb;
}

// The cosine gives the size of the angle, 0 to pi, and the sine only its sign: (0, -1) becomes
// -pi/2. A ratio pushed past 1 by rounding is pulled back first, since acos would return NaN for
// it.
double clampedAngle(double cosine, double sine) {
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

// arGetAngle, with the face-on half turn taken as a = 0.
void getAngle(double rot[3][3], double& a, double& b, double& c) {
  // Rounding can leave this element just outside [-1, 1], where acos is NaN. The caller's matrix
  // is changed here; modifyMatrix rebuilds it at its end.
  rot[2][2] = std::clamp(rot[2][2], -1.0, 1.0);
  b = std::acos(rot[2][2]);
  const double sb = std::sin(b);
  if (b < 0.000001) {
    a = 0.0;
    b = 0.0;
    c = clampedAngle(rot[0][0], rot[1][0]);
    return;
  }
  // den is sin(b) squared taken from the matrix itself. It can be exactly zero at b = pi, where
  // std::sin of the rounded pi is not. With a = 0, rot[1][1] and rot[1][0] are cos c and sin c for
  // every b.
  const double den = rot[0][2] * rot[0][2] + rot[1][2] * rot[1][2];
  if (den == 0.0 || sb == 0.0) {
    a = 0.0;
    c = clampedAngle(rot[1][1], rot[1][0]);
    return;
  }
  a = clampedAngle(rot[0][2] / sb, rot[1][2] / sb);
  c = clampedAngle(-(rot[0][2] * rot[2][0] + rot[1][2] * rot[2][1]) / den,
                   (rot[2][1] * rot[0][2] - rot[2][0] * rot[1][2]) / den);
}

// The two unit vectors P with P . v = ca and P . n = 0 (check_rotation's solve).
bool solveAtCosine(double v[3], double n[3], double ca, double p1[3], double p2[3]) {
  // The solve divides by d, so when that is zero another component trades places with the third.
  // If d is still zero afterwards, v and n are parallel and no plane of solutions is fixed.
  int swapped = -1;
  if (n[1] * v[0] - v[1] * n[0] == 0.0) {
    swapped = n[2] * v[0] - v[2] * n[0] != 0.0 ? 1 : 0;
    std::swap(v[swapped], v[2]);
    std::swap(n[swapped], n[2]);
  }
  const double d = n[1] * v[0] - v[1] * n[0];
  if (d == 0.0) return false;
  // The two linear conditions give P[0] = k1 * z + k2 and P[1] = k3 * z + k4 with z = P[2]. Unit
  // length then turns into alpha * z^2 + 2 * beta * z + gamma = 0.
  const double k1 = (v[1] * n[2] - n[1] * v[2]) / d;
  const double k2 = (n[1] * ca) / d;
  const double k3 = (v[0] * n[2] - n[0] * v[2]) / (n[0] * v[1] - v[0] * n[1]);
  const double k4 = (n[0] * ca) / (n[0] * v[1] - v[0] * n[1]);
  const double alpha = k1 * k1 + k3 * k3 + 1.0;
  const double beta = k1 * k2 + k3 * k4;
  const double gamma = k2 * k2 + k4 * k4 - 1.0;
  double delta = beta * beta - alpha * gamma;
  // When v is already the answer (ca = 1) the two roots coincide and delta should be zero, so
  // rounding may leave it slightly negative. Only a deficit that is tiny relative to its own terms
  // is treated as zero.
  if (delta < 0.0) {
    if (std::fabs(delta) > 1e-12 * std::max(beta * beta, std::fabs(alpha * gamma))) return false;
    delta = 0.0;
  }
  const double root = std::sqrt(delta);
  const double z1 = (-beta + root) / alpha, z2 = (-beta - root) / alpha;
  p1[0] = k1 * z1 + k2;
  p1[1] = k3 * z1 + k4;
  p1[2] = z1;
  p2[0] = k1 * z2 + k2;
  p2[1] = k3 * z2 + k4;
  p2[2] = z2;
  if (swapped >= 0) {
    std::swap(p1[swapped], p1[2]);
    std::swap(p2[swapped], p2[2]);
    std::swap(v[swapped], v[2]);
    std::swap(n[swapped], n[2]);
  }
  return true;
}

double dot3(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross3(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// check_rotation.
bool checkRotation(double v1[3], double v2[3]) {
  double n[3];
  cross3(v1, v2, n);
  if (!unit(n)) return false;
  const double cb = std::fabs(dot3(v1, v2));
  // ca is the cosine of half the axes' deviation from a right angle. For axes 80 degrees apart, cb
  // = 0.1736 and ca = 0.9962 = cos 5 degrees, so each axis turns by 5 degrees within their common
  // plane.
  const double ca = (std::sqrt(cb + 1.0) + std::sqrt(1.0 - cb)) * 0.5;
  double p[4][3];
  // Copies, because solveAtCosine reorders the components of its arguments while it works.
  double a[3] = {v1[0], v1[1], v1[2]}, b[3] = {v2[0], v2[1], v2[2]};
  double na[3] = {n[0], n[1], n[2]}, nb[3] = {n[0], n[1], n[2]};
  if (!solveAtCosine(a, na, ca, p[0], p[1]) || !solveAtCosine(b, nb, ca, p[2], p[3])) return false;
  // Each axis may turn either way, giving four pairs. For the 80 degree case they stand 90, 80, 80
  // and 70 degrees apart, and the smallest absolute dot product picks the first. On a tie the
  // later pair wins.
  const int pairs[4][2] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}};
  int best = 0;
  double bestError = std::fabs(dot3(p[0], p[2]));
  for (int q = 1; q < 4; ++q) {
    const double e = std::fabs(dot3(p[pairs[q][0]], p[pairs[q][1]]));
    if (e <= bestError) {
      bestError = e;
      best = q;
    }
  }
  for (int i = 0; i < 3; ++i) {
    v1[i] = p[pairs[best][0]][i];
    v2[i] = p[pairs[best][1]][i];
  }
  return true;
}

// arGetInitRot.
bool initRot(const CameraParam& camera, const MarkerInfo& marker, int dir, double rot[3][3]) {
  const auto& C = camera.mat;
  double inv[9];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) inv[r * 3 + c] = C[r][c];
  }
  if (!markers::invertMatrixInPlace(std::span<double>(inv, 9), 3)) return false;
  double axis[2][3];
  // Corners that start and end each axis's edge. For dir = 0 the x axis runs from corner 0 to 1
  // and the y axis from corner 3 to 0, matching the corner order of pos2d.
  const int st[2] = {wrap4(4 - dir), wrap4(7 - dir)};
  const int ed[2] = {wrap4(5 - dir), wrap4(4 - dir)};
  for (int j = 0; j < 2; ++j) {
    const double* l1 = marker.line[wrap4(4 - dir + j)];
    const double* l2 = marker.line[wrap4(6 - dir + j)];
    // (w2, w3, w1) is the cross product of two opposite edges' lines, their vanishing point.
    // Multiplying it by the inverse camera matrix, scaled by C[0][0] * C[1][1] to avoid division,
    // gives the edges' direction in space. This form takes C as upper triangular with C[2][2] = 1.
    // Lines parallel in the image give w1 = 0 and a direction without depth.
    const double w1 = l1[0] * l2[1] - l2[0] * l1[1];
    const double w2 = l1[1] * l2[2] - l2[1] * l1[2];
    const double w3 = l1[2] * l2[0] - l2[2] * l1[0];
    double* d = axis[j];
    d[0] = w1 * (C[0][1] * C[1][2] - C[0][2] * C[1][1]) + w2 * C[1][1] - w3 * C[0][1];
    d[1] = -w1 * C[0][0] * C[1][2] + w3 * C[0][0];
    d[2] = w1 * C[0][0] * C[1][1];
    if (!unit(d)) return false;
    const double* s = marker.vertex[st[j]];
    const double* e = marker.vertex[ed[j]];
    double pa[3], pb[3];
    // A vanishing point leaves the direction's sign open. The start corner is projected back to
    // depth 10, moved one unit along d and projected again; if the image moves against the edge
    // from s to e, d is flipped.
    for (int r = 0; r < 3; ++r) pa[r] = inv[r * 3] * s[0] * 10.0 + inv[r * 3 + 1] * s[1] * 10.0 + inv[r * 3 + 2] * 10.0;
    for (int r = 0; r < 3; ++r) pb[r] = pa[r] + d[r];
    double image[2][2];
    const double* points[2] = {pa, pb};
    for (int q = 0; q < 2; ++q) {
      const double* p = points[q];
      const double h = C[2][0] * p[0] + C[2][1] * p[1] + C[2][2] * p[2];
      if (h == 0.0) return false;
      image[q][0] = (C[0][0] * p[0] + C[0][1] * p[1] + C[0][2] * p[2]) / h;
      image[q][1] = (C[1][0] * p[0] + C[1][1] * p[1] + C[1][2] * p[2]) / h;
    }
    if ((e[0] - s[0]) * (image[1][0] - image[0][0]) + (e[1] - s[1]) * (image[1][1] - image[0][1]) < 0.0) {
      d[0] = -d[0];
      d[1] = -d[1];
      d[2] = -d[2];
    }
  }
  if (!checkRotation(axis[0], axis[1])) return false;
  double z[3];
  // Taking z from the corrected x and y keeps the matrix a proper rotation, not a mirror image.
  cross3(axis[0], axis[1], z);
  if (!unit(z)) return false;
  for (int r = 0; r < 3; ++r) {
    rot[r][0] = axis[0][r];
    rot[r][1] = axis[1][r];
    rot[r][2] = z[r];
  }
  return true;
}

// arGetTransMat3's translation solve for a fixed rotation.
bool solveTranslation(const double (&C)[3][4], const double rot[3][3], const double pos3d[4][3],
                      const double observed[4][2], double t[3]) {
  double a[8][3], g[8];
  for (int k = 0; k < 4; ++k) {
    double w[3];
    for (int r = 0; r < 3; ++r) w[r] = rot[r][0] * pos3d[k][0] + rot[r][1] * pos3d[k][1] + rot[r][2] * pos3d[k][2];
    const double ux = observed[k][0], uy = observed[k][1];
    // Each corner gives two equations linear in t: the projection x = (C[0] . (w + t)) / (w[2] +
    // t[2]) multiplied by its denominator, with the terms in t kept on the left.
    a[2 * k][0] = C[0][0];
    a[2 * k][1] = C[0][1];
    a[2 * k][2] = C[0][2] - ux;
    g[2 * k] = w[2] * ux - C[0][0] * w[0] - C[0][1] * w[1] - C[0][2] * w[2];
    a[2 * k + 1][0] = 0.0;
    a[2 * k + 1][1] = C[1][1];
    a[2 * k + 1][2] = C[1][2] - uy;
    g[2 * k + 1] = w[2] * uy - C[1][1] * w[1] - C[1][2] * w[2];
  }
  // Eight equations for three unknowns, solved through the normal equations (A^T A) t = A^T g.
  double normal[9], rhs[3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int i = 0; i < 8; ++i) sum += a[i][r] * a[i][c];
      normal[r * 3 + c] = sum;
    }
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) sum += a[i][r] * g[i];
    rhs[r] = sum;
  }
  if (!markers::invertMatrixInPlace(std::span<double>(normal, 9), 3)) return false;
  for (int r = 0; r < 3; ++r) {
    double sum = 0.0;
    for (int c = 0; c < 3; ++c) sum += normal[r * 3 + c] * rhs[c];
    t[r] = sum;
  }
  return true;
}

// arModifyMatrix: each candidate's rotation and camera product formed anew.
double modifyMatrix(const double (&C)[3][4], double rot[3][3], const double t[3], const double pos3d[4][3],
                    const double observed[4][2]) {
  double a, b, c;
  getAngle(rot, a, b, c);
  // Each pass tries 27 neighbours of the current angles. The step halves only when the centre
  // wins, so from 10 degrees the tenth pass uses 10 / 512, about 0.02 degrees, at the finest.
  double step = 10.0 * kPi / 180.0;
  double ma = 0.0, mb = 0.0, mc = 0.0;
  int si = 0, sj = 0, sk = 0;
  double minErr = 1000000000.0;
  for (int s = 0; s < 10; ++s) {
    minErr = 1000000000.0;
    for (int i = -1; i <= 1; ++i) {
      for (int j = -1; j <= 1; ++j) {
        for (int k = -1; k <= 1; ++k) {
          const double a1 = a + step * i, b1 = b + step * j, c1 = c + step * k;
          double r[3][3];
          getRot(a1, b1, c1, r);
          double m[3][4];
          for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
              m[row][col] = C[row][0] * r[0][col] + C[row][1] * r[1][col] + C[row][2] * r[2][col];
            m[row][3] = C[row][0] * t[0] + C[row][1] * t[1] + C[row][2] * t[2] + C[row][3];
          }
          double err = 0.0;
          for (int q = 0; q < 4; ++q) {
            double h[3];
            for (int row = 0; row < 3; ++row) {
              h[row] = m[row][0] * pos3d[q][0] + m[row][1] * pos3d[q][1] + m[row][2] * pos3d[q][2] + m[row][3];
            }
            const double x = h[0] / h[2], y = h[1] / h[2];
            err += (observed[q][0] - x) * (observed[q][0] - x) + (observed[q][1] - y) * (observed[q][1] - y);
          }
          // The strict comparison keeps the earliest of equal candidates, so the loop order is
          // part of the result.
          if (std::isfinite(err) && err < minErr) {
            minErr = err;
            ma = a1;
            mb = b1;
            mc = c1;
            si = i;
            sj = j;
            sk = k;
          }
        }
      }
    }
    if (si == 0 && sj == 0 && sk == 0) step *= 0.5;
    a = ma;
    b = mb;
    c = mc;
  }
  getRot(a, b, c, rot);
  // The mean squared corner distance, in square pixels.
  return minErr / 4.0;
}

}  // namespace

double referenceEstimatePose(const CameraParam& camera, const MarkerInfo& marker, const double centre[2], double width,
                             double transform[3][4]) {
  if (!(width > 0.0) || !std::isfinite(width) || !allFinite(centre, 2) || !allFinite(&marker.line[0][0], 12) ||
      !allFinite(&marker.vertex[0][0], 8) || !allFinite(&camera.mat[0][0], 12) || !allFinite(camera.dist, 4)) {
    return -1.0;
  }
  const int dir = wrap4(marker.dir);
  double rot[3][3];
  if (!initRot(camera, marker, dir, rot)) return -1.0;

  const double half = width / 2.0;
  const double pos2d[4][2] = {{centre[0] - half, centre[1] + half},
                              {centre[0] + half, centre[1] + half},
                              {centre[0] + half, centre[1] - half},
                              {centre[0] - half, centre[1] - half}};
  double maxX = -1e10, maxY = -1e10, minX = 1e10, minY = 1e10;
  for (const auto& p : pos2d) {
    maxX = std::max(maxX, p[0]);
    maxY = std::max(maxY, p[1]);
    minX = std::min(minX, p[0]);
    minY = std::min(minY, p[1]);
  }
  // Moves the square's centre to the origin: with width 80 around (100, 0), off is (-100, 0, 0)
  // and the corners lie at +-40.
  const double off[3] = {-(maxX + minX) / 2.0, -(maxY + minY) / 2.0, -(0.0 + 0.0) / 2.0};
  double pos3d[4][3], observed[4][2];
  for (int k = 0; k < 4; ++k) {
    pos3d[k][0] = pos2d[k][0] + off[0];
    pos3d[k][1] = pos2d[k][1] + off[1];
    pos3d[k][2] = 0.0 + off[2];
    // Lines the detected corners up with pos2d whatever way the marker is turned: dir = 1 reads
    // vertices 3, 0, 1, 2.
    const double* corner = marker.vertex[wrap4(4 - dir + k)];
    idealToObserved(camera.dist, corner[0], corner[1], observed[k][0], observed[k][1]);
  }
  double result[3][4];
  double err = 0.0;
  // rot carries over between rounds, so each one refines the last. The first search's error is
  // dropped because the translation is solved again after it.
  for (int round = 0; round < 5; ++round) {
    double t[3];
    if (!solveTranslation(camera.mat, rot, pos3d, observed, t)) return -1.0;
    modifyMatrix(camera.mat, rot, t, pos3d, observed);
    if (!solveTranslation(camera.mat, rot, pos3d, observed, t)) return -1.0;
    err = modifyMatrix(camera.mat, rot, t, pos3d, observed);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) result[r][c] = rot[r][c];
      // Undoes the centring: R * (p + off) + t equals R * p + (R * off + t).
      result[r][3] = rot[r][0] * off[0] + rot[r][1] * off[1] + rot[r][2] * off[2] + t[r];
    }
    if (err < 1.0) break;
  }
  if (!std::isfinite(err) || !allFinite(&result[0][0], 12)) return -1.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) transform[r][c] = result[r][c];
  }
  return err;
}

}  // namespace markers::testing_support
