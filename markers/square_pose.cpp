#include "markers/square_pose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "markers/config.h"

namespace markers {
namespace {

using Vec3 = cv::Vec3d;

// One pose being polished, and the data it is fitted to.
struct Fit {
  cv::Matx33d rotation;
  Vec3 translation;
};

// Sum of squared distances between `image` and the projection of the
// square's corners through `camera` (focal lengths and principal point);
// infinite when a corner is not in front of the camera.
double squaredReprojection(const cv::Matx33d& camera, const std::array<Vec3, 4>& object,
                           const std::array<cv::Vec2d, 4>& image, const Fit& fit) {
  double sum = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    const Vec3 p = fit.rotation * object[k] + fit.translation;
    if (!(p[2] > 0.0)) return HUGE_VAL;
    const double dx = camera(0, 0) * p[0] / p[2] + camera(0, 2) - image[k][0];
    const double dy = camera(1, 1) * p[1] / p[2] + camera(1, 2) - image[k][1];
    sum += dx * dx + dy * dy;
  }
  return sum;
}

// Rotation of the vector w (axis times angle, radians).
cv::Matx33d rotationOf(const Vec3& w) {
  const double angle = cv::norm(w);
  if (!(angle > 0.0)) return cv::Matx33d::eye();
  const Vec3 a = w / angle;
  const cv::Matx33d cross(0.0, -a[2], a[1], a[2], 0.0, -a[0], -a[1], a[0], 0.0);
  return cv::Matx33d::eye() + std::sin(angle) * cross + (1.0 - std::cos(angle)) * (cross * cross);
}

// Levenberg-Marquardt on the eight corner residuals over the six degrees of
// freedom (a turn applied before the rotation, and the translation).
// OpenCV's general solvePnPRefineLM gives the same minimum but, through its
// generic matrix machinery, at several times the cost of the exact mode's
// whole pose; four points need no more than this.
void polish(const cv::Matx33d& camera, const std::array<Vec3, 4>& object, const std::array<cv::Vec2d, 4>& image,
            Fit& fit) {
  double error = squaredReprojection(camera, object, image, fit);
  double damping = config::kPoseRefineInitialDamping;
  for (int iteration = 0; iteration < config::kPoseRefineIterations && std::isfinite(error); ++iteration) {
    cv::Matx66d normal = cv::Matx66d::zeros();
    cv::Vec6d gradient = cv::Vec6d::all(0.0);
    for (std::size_t k = 0; k < 4; ++k) {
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
        const double j[6] = {d[1] * -q[2] + d[2] * q[1], d[0] * q[2] + d[2] * -q[0], d[0] * -q[1] + d[1] * q[0],
                             d[0], d[1], d[2]};
        for (int a = 0; a < 6; ++a) {
          gradient[a] += j[a] * residual[row];
          for (int b = 0; b < 6; ++b) normal(a, b) += j[a] * j[b];
        }
      }
    }
    bool improved = false;
    while (!improved && damping < config::kPoseRefineMaxDamping) {
      cv::Matx66d damped = normal;
      for (int a = 0; a < 6; ++a) damped(a, a) *= 1.0 + damping;
      cv::Vec6d step;
      if (!cv::solve(damped, -gradient, step, cv::DECOMP_CHOLESKY)) return;
      Fit next{rotationOf(Vec3(step[0], step[1], step[2])) * fit.rotation,
               fit.translation + Vec3(step[3], step[4], step[5])};
      const double nextError = squaredReprojection(camera, object, image, next);
      if (nextError < error) {
        const double decrease = error - nextError;
        fit = next;
        error = nextError;
        damping = std::max(damping * config::kPoseRefineDampingDown, config::kPoseRefineMinDamping);
        improved = true;
        if (decrease <= config::kPoseRefineTolerance * error) return;
      } else {
        damping *= config::kPoseRefineDampingUp;
      }
    }
    if (!improved) return;
  }
}

}  // namespace

int solveSquarePoses(const double mat[3][4], const double corners[4][2], SquarePose poses[2]) {
  const cv::Matx33d matrix(mat[0][0], mat[0][1], mat[0][2], mat[1][0], mat[1][1], mat[1][2], mat[2][0],
                           mat[2][1], mat[2][2]);
  const double fx = mat[0][0] / mat[2][2], fy = mat[1][1] / mat[2][2];
  if (!(fx > 0.0 && fy > 0.0) || !std::isfinite(fx) || !std::isfinite(fy)) return 0;
  bool invertible = false;
  const cv::Matx33d inverse = matrix.inv(cv::DECOMP_LU, &invertible);
  if (!invertible) return 0;
  // OpenCV's camera has focal lengths and a principal point only: the
  // corners go to it through the normalised image plane, which keeps any
  // skew of the matrix.
  const cv::Matx33d camera(fx, 0.0, mat[0][2] / mat[2][2], 0.0, fy, mat[1][2] / mat[2][2], 0.0, 0.0, 1.0);
  std::vector<cv::Point2d> image(4);
  for (int k = 0; k < 4; ++k) {
    const cv::Vec3d normalised = inverse * cv::Vec3d(corners[k][0], corners[k][1], 1.0);
    if (!(std::fabs(normalised[2]) > 0.0)) return 0;
    const cv::Vec3d pixel = camera * (normalised / normalised[2]);
    if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) return 0;
    image[k] = {pixel[0], pixel[1]};
  }
  // The point order OpenCV's square solver requires, which is also the
  // order of the marker's corners.
  const std::vector<cv::Point3d> object = {{-0.5, 0.5, 0.0}, {0.5, 0.5, 0.0}, {0.5, -0.5, 0.0}, {-0.5, -0.5, 0.0}};

  std::vector<cv::Mat> rvecs, tvecs;
  try {
    cv::solvePnPGeneric(object, image, camera, cv::noArray(), rvecs, tvecs, false, cv::SOLVEPNP_IPPE_SQUARE);
  } catch (const cv::Exception&) {
    return 0;
  }
  std::array<Vec3, 4> squareCorners;
  std::array<cv::Vec2d, 4> imageCorners;
  for (std::size_t k = 0; k < 4; ++k) {
    squareCorners[k] = Vec3(object[k].x, object[k].y, 0.0);
    imageCorners[k] = cv::Vec2d(image[k].x, image[k].y);
  }
  int count = 0;
  for (std::size_t i = 0; i < rvecs.size() && count < 2; ++i) {
    Fit fit{rotationOf(Vec3(rvecs[i].ptr<double>())), Vec3(tvecs[i].ptr<double>())};
    polish(camera, squareCorners, imageCorners, fit);
    const double squared = squaredReprojection(camera, squareCorners, imageCorners, fit);
    if (!std::isfinite(squared)) continue;
    SquarePose& pose = poses[count++];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose.rotation[r][c] = fit.rotation(r, c);
      pose.translation[r] = fit.translation[r];
    }
    pose.rmsError = std::sqrt(squared / 4.0);
  }
  if (count == 2 && poses[1].rmsError < poses[0].rmsError) std::swap(poses[0], poses[1]);
  return count;
}

double rotationAngleBetween(const double a[3][3], const double b[3][3]) {
  double trace = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) trace += a[r][c] * b[r][c];
  }
  return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
}

int choosePose(const SquarePose poses[2], int count, const double (*previous)[3]) {
  if (count < 2 || previous == nullptr) return 0;
  const bool ambiguous =
      poses[1].rmsError <= config::kPoseAmbiguityRatio * poses[0].rmsError + config::kPoseAmbiguityMargin;
  if (!ambiguous) return 0;
  return rotationAngleBetween(poses[1].rotation, previous) < rotationAngleBetween(poses[0].rotation, previous) ? 1
                                                                                                                : 0;
}

}  // namespace markers
