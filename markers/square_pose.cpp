#include "markers/square_pose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace markers {
namespace {

using Vec3 = cv::Vec3d;

// One pose being polished: the rotation and translation the fit updates.
struct Fit {
  cv::Matx33d rotation;
  Vec3 translation;
};

// Sum of squared distances between `image` and the projection of the
// square's corners through `camera` (focal lengths and principal point);
// infinite when a corner is not in front of the camera.
double squaredReprojection(const cv::Matx33d& camera, std::span<const Vec3> object, std::span<const cv::Vec2d> image,
                           const Fit& fit) {
  double sum = 0.0;
  for (std::size_t k = 0; k < object.size(); ++k) {
    const Vec3 p = fit.rotation * object[k] + fit.translation;
    if (!(p[2] > 0.0)) return HUGE_VAL;
    const double dx = camera(0, 0) * p[0] / p[2] + camera(0, 2) - image[k][0];
    const double dy = camera(1, 1) * p[1] / p[2] + camera(1, 2) - image[k][1];
    sum += dx * dx + dy * dy;
  }
  return sum;
}

template <std::size_t N>
bool allFinite(const double (&values)[N]) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Solves a * x = b for a symmetric positive definite 6 x 6 matrix by
// Cholesky's factorisation, in place of cv::solve, whose general matrix
// handling costs more than the whole fit; false when a is not positive
// definite.
bool solveSymmetric(const cv::Matx66d& a, const cv::Vec6d& b, cv::Vec6d& x) {
  double l[6][6] = {};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = a(i, j);
      for (int k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
      if (i == j) {
        if (!(sum > 0.0)) return false;
        l[i][i] = std::sqrt(sum);
      } else {
        l[i][j] = sum / l[j][j];
      }
    }
  }
  double y[6];
  for (int i = 0; i < 6; ++i) {
    double sum = b[i];
    for (int k = 0; k < i; ++k) sum -= l[i][k] * y[k];
    y[i] = sum / l[i][i];
  }
  for (int i = 5; i >= 0; --i) {
    double sum = y[i];
    for (int k = i + 1; k < 6; ++k) sum -= l[k][i] * x[k];
    x[i] = sum / l[i][i];
  }
  return allFinite(x.val);
}

// Rotation of the vector w (axis times angle, radians).
cv::Matx33d rotationOf(const Vec3& w) {
  const double angle = cv::norm(w);
  if (!(angle > 0.0)) return cv::Matx33d::eye();
  const Vec3 a = w / angle;
  const cv::Matx33d cross(0.0, -a[2], a[1], a[2], 0.0, -a[0], -a[1], a[0], 0.0);
  return cv::Matx33d::eye() + std::sin(angle) * cross + (1.0 - std::cos(angle)) * (cross * cross);
}

// Levenberg-Marquardt on the corner residuals over the six degrees of
// freedom (a turn applied before the rotation, and the translation).
// OpenCV's solvePnPGeneric (IPPE for squares) with solvePnPRefineLM finds
// the same two minima, but its general matrix machinery costs several times
// the exact mode's whole pose; four points need no more than this.
void polish(const cv::Matx33d& camera, std::span<const Vec3> object, std::span<const cv::Vec2d> image,
            const SquarePoseSettings& settings, Fit& fit) {
  double error = squaredReprojection(camera, object, image, fit);
  double damping = settings.refineInitialDamping;
  for (int iteration = 0; iteration < settings.refineIterations && std::isfinite(error); ++iteration) {
    cv::Matx66d normal = cv::Matx66d::zeros();
    cv::Vec6d gradient = cv::Vec6d::all(0.0);
    for (std::size_t k = 0; k < object.size(); ++k) {
      const Vec3 q = fit.rotation * object[k];
      const Vec3 p = q + fit.translation;
      const double iz = 1.0 / p[2];
      const double residual[2] = {camera(0, 0) * p[0] * iz + camera(0, 2) - image[k][0],
                                  camera(1, 1) * p[1] * iz + camera(1, 2) - image[k][1]};
      // d(pixel)/d(p), then d(p)/d(turn) = -[q]x and d(p)/d(translation) = I.
      const double du[2][3] = {{camera(0, 0) * iz, 0.0, -camera(0, 0) * p[0] * iz * iz},
                               {0.0, camera(1, 1) * iz, -camera(1, 1) * p[1] * iz * iz}};
      for (int row = 0; row < 2; ++row) {
        const double* d = du[row];
        const double j[6] = {
            d[1] * -q[2] + d[2] * q[1], d[0] * q[2] + d[2] * -q[0], d[0] * -q[1] + d[1] * q[0], d[0], d[1], d[2]};
        for (int a = 0; a < 6; ++a) {
          gradient[a] += j[a] * residual[row];
          for (int b = 0; b < 6; ++b) normal(a, b) += j[a] * j[b];
        }
      }
    }
    bool improved = false;
    while (!improved && damping < settings.refineMaxDamping) {
      cv::Matx66d damped = normal;
      for (int a = 0; a < 6; ++a) damped(a, a) *= 1.0 + damping;
      cv::Vec6d step;
      if (!solveSymmetric(damped, -gradient, step)) return;
      Fit next{rotationOf(Vec3(step[0], step[1], step[2])) * fit.rotation,
               fit.translation + Vec3(step[3], step[4], step[5])};
      const double nextError = squaredReprojection(camera, object, image, next);
      if (nextError < error) {
        const double decrease = error - nextError;
        fit = next;
        error = nextError;
        damping = std::max(damping * settings.refineDampingDown, settings.refineMinDamping);
        improved = true;
        if (decrease <= settings.refineTolerance * error) return;
      } else {
        damping *= settings.refineDampingUp;
      }
    }
    if (!improved) return;
  }
}

// The homography taking the square's marker points (-1/2, +1/2),
// (+1/2, +1/2), (+1/2, -1/2), (-1/2, -1/2) to `image`: the closed form for
// a unit square and a quadrilateral, after the marker points are moved
// onto the unit square. False for a degenerate quadrilateral.
bool squareHomography(const std::array<cv::Vec2d, 4>& image, cv::Matx33d& homography) {
  const cv::Vec2d& p0 = image[0];
  const cv::Vec2d& p1 = image[1];
  const cv::Vec2d& p2 = image[2];
  const cv::Vec2d& p3 = image[3];
  const double sx = p0[0] - p1[0] + p2[0] - p3[0], sy = p0[1] - p1[1] + p2[1] - p3[1];
  const double dx1 = p1[0] - p2[0], dx2 = p3[0] - p2[0], dy1 = p1[1] - p2[1], dy2 = p3[1] - p2[1];
  const double den = dx1 * dy2 - dx2 * dy1;
  if (!(std::fabs(den) > 0.0)) return false;
  const double g = (sx * dy2 - dx2 * sy) / den, h = (dx1 * sy - sx * dy1) / den;
  // Unit square (u, v) -> image: (0, 0) -> p0, (1, 0) -> p1, (1, 1) -> p2, (0, 1) -> p3.
  const cv::Matx33d unitToImage(p1[0] - p0[0] + g * p1[0], p3[0] - p0[0] + h * p3[0], p0[0], p1[1] - p0[1] + g * p1[1],
                                p3[1] - p0[1] + h * p3[1], p0[1], g, h, 1.0);
  // Marker point (x, y) -> unit square (x + 1/2, 1/2 - y).
  const cv::Matx33d markerToUnit(1.0, 0.0, 0.5, 0.0, -1.0, 0.5, 0.0, 0.0, 1.0);
  homography = unitToImage * markerToUnit;
  return allFinite(homography.val);
}

// The pose a plane-to-image homography in normalised coordinates implies,
// the marker in front of the camera; its rotation made orthonormal.
bool poseOfHomography(const cv::Matx33d& homography, Fit& fit) {
  const Vec3 h1(homography(0, 0), homography(1, 0), homography(2, 0));
  const Vec3 h2(homography(0, 1), homography(1, 1), homography(2, 1));
  const Vec3 h3(homography(0, 2), homography(1, 2), homography(2, 2));
  const double norms = cv::norm(h1) + cv::norm(h2);
  if (!(norms > 0.0)) return false;
  double scale = 2.0 / norms;
  if (h3[2] < 0.0) scale = -scale;
  const Vec3 r1 = cv::normalize(h1 * scale);
  const Vec3 r2raw = h2 * scale;
  const Vec3 r2 = cv::normalize(r2raw - r1 * r1.dot(r2raw));
  const Vec3 r3 = r1.cross(r2);
  fit.rotation = cv::Matx33d(r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]);
  fit.translation = h3 * scale;
  return allFinite(fit.rotation.val) && fit.translation[2] > 0.0;
}

// The other view of a plane that looks about the same: the marker's normal
// mirrored about the line of sight to its centre, the rotation turned by
// the least turn that does it.
Fit mirrored(const Fit& fit) {
  const Vec3 normal(fit.rotation(0, 2), fit.rotation(1, 2), fit.rotation(2, 2));
  const Vec3 sight = cv::normalize(fit.translation);
  const Vec3 mirror = sight * (2.0 * normal.dot(sight)) - normal;
  const Vec3 axis = normal.cross(mirror);
  const double sine = cv::norm(axis);
  if (!(sine > 0.0)) return fit;
  const double angle = std::atan2(sine, normal.dot(mirror));
  return {rotationOf(axis * (angle / sine)) * fit.rotation, fit.translation};
}

// The fit's camera (focal lengths and principal point of `mat`) and the
// image points it measures against: `corners` through the normalised image
// plane, which keeps any skew of the matrix. False for a matrix without
// usable focal lengths or a corner that does not map.
bool fitImage(const double mat[3][4], std::span<const std::array<double, 2>> corners, cv::Matx33d& camera,
              std::span<cv::Vec2d> normalised, std::span<cv::Vec2d> image) {
  const cv::Matx33d matrix(mat[0][0], mat[0][1], mat[0][2], mat[1][0], mat[1][1], mat[1][2], mat[2][0], mat[2][1],
                           mat[2][2]);
  const double fx = mat[0][0] / mat[2][2], fy = mat[1][1] / mat[2][2];
  if (!(fx > 0.0 && fy > 0.0) || !std::isfinite(fx) || !std::isfinite(fy)) return false;
  bool invertible = false;
  const cv::Matx33d inverse = matrix.inv(cv::DECOMP_LU, &invertible);
  if (!invertible) return false;
  camera = cv::Matx33d(fx, 0.0, mat[0][2] / mat[2][2], 0.0, fy, mat[1][2] / mat[2][2], 0.0, 0.0, 1.0);
  for (std::size_t k = 0; k < corners.size(); ++k) {
    const Vec3 ray = inverse * Vec3(corners[k][0], corners[k][1], 1.0);
    if (!(std::fabs(ray[2]) > 0.0)) return false;
    normalised[k] = cv::Vec2d(ray[0] / ray[2], ray[1] / ray[2]);
    image[k] = cv::Vec2d(fx * normalised[k][0] + camera(0, 2), fy * normalised[k][1] + camera(1, 2));
    if (!std::isfinite(image[k][0]) || !std::isfinite(image[k][1])) return false;
  }
  return true;
}

// Polishes each start and writes the finite results, the smaller error
// first: how many.
int polishStarts(const cv::Matx33d& camera, std::span<const Vec3> object, std::span<const cv::Vec2d> image,
                 const Fit (&starts)[2], const SquarePoseSettings& settings, SquarePose poses[2]) {
  int count = 0;
  for (const Fit& start : starts) {
    Fit fit = start;
    polish(camera, object, image, settings, fit);
    const double squared = squaredReprojection(camera, object, image, fit);
    if (!std::isfinite(squared)) continue;
    SquarePose& pose = poses[count++];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose.rotation[r][c] = fit.rotation(r, c);
      pose.translation[r] = fit.translation[r];
    }
    pose.rmsError = std::sqrt(squared / static_cast<double>(object.size()));
  }
  if (count == 2 && poses[1].rmsError < poses[0].rmsError) std::swap(poses[0], poses[1]);
  return count;
}

}  // namespace

int solveSquarePoses(const double mat[3][4], const double corners[4][2], SquarePose poses[2],
                     const SquarePoseSettings& settings) {
  std::array<std::array<double, 2>, 4> points;
  for (std::size_t k = 0; k < 4; ++k) points[k] = {corners[k][0], corners[k][1]};
  cv::Matx33d camera;
  std::array<cv::Vec2d, 4> normalised, image;
  if (!fitImage(mat, points, camera, normalised, image)) return 0;
  const std::array<Vec3, 4> square = {Vec3(-0.5, 0.5, 0.0), Vec3(0.5, 0.5, 0.0), Vec3(0.5, -0.5, 0.0),
                                      Vec3(-0.5, -0.5, 0.0)};
  // Closed-form starts: the square's homography, and its mirror view.
  cv::Matx33d homography;
  Fit first;
  if (!squareHomography(normalised, homography) || !poseOfHomography(homography, first)) return 0;
  const Fit starts[2] = {first, mirrored(first)};
  return polishStarts(camera, square, image, starts, settings, poses);
}

struct PointSetBuffers::Room {
  std::vector<cv::Vec2d> normalised, image;
  std::vector<cv::Vec3d> object;
};

PointSetBuffers::PointSetBuffers() : room_(std::make_unique<Room>()) {}
PointSetBuffers::~PointSetBuffers() = default;
PointSetBuffers::PointSetBuffers(PointSetBuffers&&) noexcept = default;
PointSetBuffers& PointSetBuffers::operator=(PointSetBuffers&&) noexcept = default;

int solvePointSetPoses(const double mat[3][4], std::span<const std::array<double, 3>> points,
                       std::span<const std::array<double, 2>> corners, const SquarePose& start, SquarePose poses[2],
                       PointSetBuffers& buffers, const SquarePoseSettings& settings) {
  const std::size_t n = points.size();
  if (n < 3 || corners.size() != n) return 0;
  cv::Matx33d camera;
  PointSetBuffers::Room& room = buffers.room();
  room.normalised.resize(n);
  room.image.resize(n);
  std::span<cv::Vec2d> image(room.image.data(), n);
  if (!fitImage(mat, corners, camera, std::span<cv::Vec2d>(room.normalised.data(), n), image)) return 0;
  room.object.resize(n);
  std::span<Vec3> object(room.object.data(), n);
  for (std::size_t k = 0; k < n; ++k) object[k] = Vec3(points[k][0], points[k][1], points[k][2]);
  Fit first;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) first.rotation(r, c) = start.rotation[r][c];
    first.translation[r] = start.translation[r];
  }
  const Fit starts[2] = {first, mirrored(first)};
  return polishStarts(camera, object, image, starts, settings, poses);
}

double rotationAngleBetween(const double a[3][3], const double b[3][3]) {
  double trace = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) trace += a[r][c] * b[r][c];
  }
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
}

int choosePose(const SquarePose poses[2], int count, const double (*previous)[3], const SquarePoseSettings& settings) {
  if (count < 2 || previous == nullptr) return 0;
  const bool ambiguous = poses[1].rmsError <= settings.ambiguityRatio * poses[0].rmsError + settings.ambiguityMargin;
  if (!ambiguous) return 0;
  return rotationAngleBetween(poses[1].rotation, previous) < rotationAngleBetween(poses[0].rotation, previous) ? 1 : 0;
}

}  // namespace markers
