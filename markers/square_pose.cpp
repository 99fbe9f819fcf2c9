#include "markers/square_pose.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "markers/config.h"

namespace markers {
namespace {

// Root mean squared distance between `image` and the projection of
// `object` through `camera` with (rvec, tvec).
double rmsReprojection(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                       const cv::Matx33d& camera, const cv::Matx33d& rotation, const cv::Vec3d& tvec) {
  double sum = 0.0;
  for (std::size_t k = 0; k < object.size(); ++k) {
    const cv::Vec3d p = camera * (rotation * cv::Vec3d(object[k].x, object[k].y, object[k].z) + tvec);
    if (!(p[2] > 0.0)) return HUGE_VAL;
    const double dx = p[0] / p[2] - image[k].x, dy = p[1] / p[2] - image[k].y;
    sum += dx * dx + dy * dy;
  }
  return std::sqrt(sum / static_cast<double>(object.size()));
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
  const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, config::kPoseRefineIterations,
                                  FLT_EPSILON);
  int count = 0;
  for (std::size_t i = 0; i < rvecs.size() && count < 2; ++i) {
    cv::Vec3d rvec(rvecs[i].ptr<double>()), tvec(tvecs[i].ptr<double>());
    try {
      cv::solvePnPRefineLM(object, image, camera, cv::noArray(), rvec, tvec, criteria);
    } catch (const cv::Exception&) {
      continue;
    }
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    const double error = rmsReprojection(object, image, camera, rotation, tvec);
    if (!std::isfinite(error) || !(tvec[2] > 0.0)) continue;
    SquarePose& pose = poses[count++];
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose.rotation[r][c] = rotation(r, c);
      pose.translation[r] = tvec[r];
    }
    pose.rmsError = error;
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
