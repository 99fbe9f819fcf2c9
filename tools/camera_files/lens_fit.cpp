#include "tools/camera_files/lens_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "markers/config.h"

namespace tools {
namespace {

using markers::config::kDistortionFactorScale;  // files store the factor times this
constexpr int kMaxSide = 16384;
constexpr double kMaxFocal = 1e6;
constexpr double kMaxCoefficient = 1e6;
// Grid points along the picture's longer side.
constexpr int kGridSteps = 48;
// A grid point whose ideal position, sent back through OpenCV's model, lands
// farther than this from where it started lies where OpenCV's model cannot
// be inverted (beyond its fold); it is left out.
constexpr double kTraceTolerance = 0.01;  // pixels
constexpr int kTraceRounds = 40;
constexpr int kMinTracedPoints = 16;
constexpr int kFitRounds = 50;
// The factor is kept below the value at which the 2.x model's observed
// radius turns back (2/3 of the ideal turning radius) by this share of the
// farthest picture corner, so that the tracker can still invert it there.
constexpr double kFoldMargin = 0.95;

struct PointPair {
  cv::Point2d ideal;     // pixels, as the camera matrix projects
  cv::Point2d observed;  // pixels in the picture
};

// Centre x, y and factor p (as the model uses it, not as stored).
using Params = cv::Vec3d;

cv::Point2d observedBy2x(const Params& params, const cv::Point2d& ideal) {
  const cv::Point2d v = ideal - cv::Point2d(params[0], params[1]);
  const double d = 1.0 - params[2] * (v.x * v.x + v.y * v.y);
  return cv::Point2d(params[0], params[1]) + v * d;
}

// Gauss-Newton on the centre (and the factor unless `fixedFactor`), from
// `params`; the factor's column is scaled by `radius2` so that the normal
// equations are well conditioned.
Params fitParams(const std::vector<PointPair>& pairs, Params params, bool fixedFactor, double radius2) {
  for (int round = 0; round < kFitRounds; ++round) {
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d gradient(0, 0, 0);
    const double p = params[2];
    for (const PointPair& pair : pairs) {
      const cv::Point2d v = pair.ideal - cv::Point2d(params[0], params[1]);
      const double r2 = v.x * v.x + v.y * v.y;
      const cv::Point2d residual = observedBy2x(params, pair.ideal) - pair.observed;
      // d(observed) / d(centre x, centre y, p / radius2) for x and y.
      const cv::Vec3d jx(p * r2 + 2.0 * p * v.x * v.x, 2.0 * p * v.x * v.y, fixedFactor ? 0.0 : -v.x * r2 / radius2);
      const cv::Vec3d jy(2.0 * p * v.x * v.y, p * r2 + 2.0 * p * v.y * v.y, fixedFactor ? 0.0 : -v.y * r2 / radius2);
      normal += jx * jx.t() + jy * jy.t();
      gradient += jx * residual.x + jy * residual.y;
    }
    cv::Vec3d step;
    cv::solve(normal, -gradient, step, cv::DECOMP_SVD);
    params[0] += step[0];
    params[1] += step[1];
    params[2] += step[2] / radius2;
    if (std::abs(step[0]) < 1e-9 && std::abs(step[1]) < 1e-9 && std::abs(step[2]) < 1e-12) break;
  }
  return params;
}

// The factor that best fits with the centre held (linear in p).
double factorForCentre(const std::vector<PointPair>& pairs, const cv::Point2d& centre) {
  double numerator = 0.0;
  double denominator = 0.0;
  for (const PointPair& pair : pairs) {
    const cv::Point2d v = pair.ideal - centre;
    const double r2 = v.x * v.x + v.y * v.y;
    const cv::Point2d target = pair.observed - centre - v;  // = -p v r2
    numerator -= (target.x * v.x + target.y * v.y) * r2;
    denominator += r2 * r2 * r2;
  }
  return denominator > 0.0 ? numerator / denominator : 0.0;
}

double farthestCorner2(const cv::Size& size, const cv::Point2d& centre) {
  double worst = 0.0;
  for (const double x : {0.0, size.width - 1.0}) {
    for (const double y : {0.0, size.height - 1.0}) {
      worst = std::max(worst, (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y));
    }
  }
  return worst;
}

double largestFactor(const cv::Size& size, const cv::Point2d& centre) {
  const double turn = kFoldMargin * 2.0 / 3.0;
  return turn * turn / (3.0 * farthestCorner2(size, centre));
}

// The ideal pixel that `lens` observes at `observed`, by Newton steps from
// the observed point itself; nullopt where they do not converge (beyond a
// fold of the lens model).
std::optional<cv::Point2d> traceBack(const LensModel& lens, const cv::Point2d& observed) {
  constexpr double kStep = 1e-3;  // pixels, for the slopes
  cv::Point2d ideal = observed;
  for (int round = 0; round < kTraceRounds; ++round) {
    const cv::Point2d here = lens.idealToObserved(ideal);
    const cv::Point2d miss = here - observed;
    if (!std::isfinite(miss.x) || !std::isfinite(miss.y)) return std::nullopt;
    if (std::hypot(miss.x, miss.y) < kTraceTolerance * 1e-3) return ideal;
    const cv::Point2d dx = (lens.idealToObserved(ideal + cv::Point2d(kStep, 0)) - here) / kStep;
    const cv::Point2d dy = (lens.idealToObserved(ideal + cv::Point2d(0, kStep)) - here) / kStep;
    const double determinant = dx.x * dy.y - dy.x * dx.y;
    if (!(std::abs(determinant) > 1e-9)) return std::nullopt;
    ideal -= cv::Point2d((dy.y * miss.x - dy.x * miss.y) / determinant, (-dx.y * miss.x + dx.x * miss.y) / determinant);
  }
  const cv::Point2d miss = lens.idealToObserved(ideal) - observed;
  if (std::hypot(miss.x, miss.y) < kTraceTolerance) return ideal;
  return std::nullopt;
}

// The grid points whose ideal positions the lens gives back exactly.
std::vector<PointPair> tracePicture(const LensModel& lens) {
  const int longer = std::max(lens.size.width, lens.size.height);
  const double step = std::max(1.0, (longer - 1.0) / kGridSteps);
  std::vector<PointPair> pairs;
  for (double y = 0.0; y <= lens.size.height - 1.0 + 1e-9; y += step) {
    for (double x = 0.0; x <= lens.size.width - 1.0 + 1e-9; x += step) {
      if (const auto ideal = traceBack(lens, {x, y})) pairs.push_back({*ideal, {x, y}});
    }
  }
  return pairs;
}

void measure(const std::vector<PointPair>& pairs, LensFit& fit) {
  double sum = 0.0;
  double worst = 0.0;
  for (const PointPair& pair : pairs) {
    double ox = 0.0;
    double oy = 0.0;
    markers::idealToObserved(fit.camera.dist, pair.ideal.x, pair.ideal.y, ox, oy);
    const double difference = std::hypot(ox - pair.observed.x, oy - pair.observed.y);
    sum += difference;
    worst = std::max(worst, difference);
  }
  fit.points = static_cast<int>(pairs.size());
  fit.meanError = pairs.empty() ? 0.0 : sum / fit.points;
  fit.worstError = worst;
}

bool traceEnough(const LensModel& lens, std::vector<PointPair>& pairs, std::string& error) {
  pairs = tracePicture(lens);
  if (static_cast<int>(pairs.size()) >= kMinTracedPoints) return true;
  error = "the lens model cannot be inverted over the picture: its distortion is not that of a real lens";
  return false;
}

markers::CameraParam cameraWith(const LensModel& lens, const Params& params) {
  const cv::Matx33d& k = lens.matrix;
  markers::CameraParam camera = markers::makeCamera(lens.size.width, lens.size.height, k(0, 0), k(1, 1), k(0, 2),
                                                    k(1, 2), params[2] * kDistortionFactorScale);
  camera.mat[0][1] = k(0, 1);
  camera.dist[0] = params[0];
  camera.dist[1] = params[1];
  return camera;
}

}  // namespace

std::string checkOpenCvCamera(const OpenCvCamera& camera) {
  const cv::Size size = camera.size;
  if (size.width < 1 || size.height < 1 || size.width > kMaxSide || size.height > kMaxSide) {
    return "the image size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
           " is outside 1 to 16384 pixels";
  }
  const cv::Matx33d& k = camera.matrix;
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(k.val[i])) return "the camera matrix holds a value that is not finite";
  }
  if (!(k(0, 0) > 0.0 && k(1, 1) > 0.0 && k(0, 0) <= kMaxFocal && k(1, 1) <= kMaxFocal)) {
    return "the focal lengths must be from 0 to 1000000 pixels";
  }
  if (k(1, 0) != 0.0 || k(2, 0) != 0.0 || k(2, 1) != 0.0 || k(2, 2) != 1.0 || std::abs(k(0, 1)) > kMaxFocal) {
    return "the camera matrix is not of the form [fx s cx; 0 fy cy; 0 0 1]";
  }
  if (k(0, 2) < 0.0 || k(0, 2) > size.width || k(1, 2) < 0.0 || k(1, 2) > size.height) {
    return "the principal point lies outside the picture";
  }
  const std::size_t count = camera.distortion.size();
  if (count != 0 && count != 4 && count != 5 && count != 8 && count != 12 && count != 14) {
    return "the distortion coefficients number " + std::to_string(count) + ", not 4, 5, 8, 12 or 14";
  }
  for (const double c : camera.distortion) {
    if (!std::isfinite(c) || std::abs(c) > kMaxCoefficient) {
      return "a distortion coefficient is not a finite number of plausible size";
    }
  }
  return {};
}

LensModel openCvLens(const OpenCvCamera& camera) {
  LensModel lens;
  lens.size = camera.size;
  lens.matrix = camera.matrix;
  const cv::Matx33d inverse = camera.matrix.inv();
  const cv::Mat matrix(camera.matrix);
  const cv::Mat coefficients(camera.distortion, true);
  lens.idealToObserved = [inverse, matrix, coefficients](const cv::Point2d& ideal) {
    const cv::Vec3d ray = inverse * cv::Vec3d(ideal.x, ideal.y, 1.0);
    std::vector<cv::Point3d> rays{{ray[0], ray[1], 1.0}};
    std::vector<cv::Point2d> observed;
    cv::projectPoints(rays, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), matrix, coefficients, observed);
    return observed[0];
  };
  return lens;
}

bool fitArToolKitCamera(const LensModel& lens, LensFit& fit, std::string& error) {
  std::vector<PointPair> pairs;
  if (!traceEnough(lens, pairs, error)) return false;
  const cv::Point2d principal(lens.matrix(0, 2), lens.matrix(1, 2));
  const double radius2 = farthestCorner2(lens.size, principal);
  Params params = fitParams(pairs, Params(principal.x, principal.y, factorForCentre(pairs, principal)), false, radius2);
  const bool centreInside =
      params[0] >= 0.0 && params[0] <= lens.size.width && params[1] >= 0.0 && params[1] <= lens.size.height;
  if (!centreInside || !std::isfinite(params[2])) {
    params = Params(principal.x, principal.y, factorForCentre(pairs, principal));
  }
  fit.factorLimited = false;
  if (const double largest = largestFactor(lens.size, {params[0], params[1]}); params[2] > largest) {
    params = fitParams(pairs, Params(params[0], params[1], largest), true, radius2);
    params[2] = std::min(params[2], largestFactor(lens.size, {params[0], params[1]}));
    fit.factorLimited = true;
  }
  fit.camera = cameraWith(lens, params);
  measure(pairs, fit);
  return true;
}

bool measureArToolKitCamera(const LensModel& lens, double factor, LensFit& fit, std::string& error) {
  std::vector<PointPair> pairs;
  if (!traceEnough(lens, pairs, error)) return false;
  fit.factorLimited = false;
  fit.camera = cameraWith(lens, Params(lens.matrix(0, 2), lens.matrix(1, 2), factor / kDistortionFactorScale));
  measure(pairs, fit);
  return true;
}

std::string describeFit(const LensFit& fit) {
  char text[512];
  std::snprintf(text, sizeof text,
                "2.x lens model (factor %.6g about %.2f, %.2f) against the calibrated lens over the picture: "
                "mean %.2f px, worst %.2f px (%d points)",
                fit.camera.dist[2], fit.camera.dist[0], fit.camera.dist[1], fit.meanError, fit.worstError, fit.points);
  return text;
}

std::string fitWarning(const LensFit& fit) {
  if (fit.worstError <= kWorstFitWarning) return {};
  char text[512];
  std::snprintf(text, sizeof text,
                "one distortion factor cannot follow this lens: up to %.1f px off the calibrated lens at the "
                "picture's edges, where markers are then placed less accurately%s",
                fit.worstError, fit.factorLimited ? " (the factor is held below the model's fold)" : "");
  return text;
}

}  // namespace tools
