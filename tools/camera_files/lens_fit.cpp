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
// The most a real lens's magnification changes between the picture's middle
// and any point of it (a fish-eye's edge: about a third).
constexpr double kMaxMagnificationChange = 4.0;
constexpr int kFitRounds = 50;
// The factor is kept below the value at which the 2.x model's observed
// radius turns back (2/3 of the ideal turning radius) by this share of the
// farthest picture corner, so that the tracker can still invert it there.
constexpr double kFoldMargin = 0.95;

struct PointPair {
  cv::Point2d ideal;     // pixels, as the camera matrix projects
  cv::Point2d observed;  // pixels in the picture
};

// The 2.x model in the fit's terms: centre c, factor q and scale s, with
// observed = c + s v (1 - q |v|^2) for v = ideal - c. The stored factor is
// q / s^2 (times the file's 1e8): the 2.x model applies its factor after
// the scale.
struct Params {
  cv::Point2d centre;
  double q = 0.0;
  double scale = 1.0;
};

cv::Point2d observedBy2x(const Params& params, const cv::Point2d& ideal) {
  const cv::Point2d v = ideal - params.centre;
  const double d = 1.0 - params.q * (v.x * v.x + v.y * v.y);
  return params.centre + v * (params.scale * d);
}

double storedFactor(const Params& params) { return params.q / (params.scale * params.scale); }

// What the fit may change besides the centre.
struct Freedom {
  bool factor = true;
  bool scale = false;
};

// Gauss-Newton on the centre, the factor and the scale (as `freedom` lets
// it), from `params`; the factor's column is scaled by `radius2` so that
// the normal equations are well conditioned.
Params fitParams(const std::vector<PointPair>& pairs, Params params, Freedom freedom, double radius2) {
  for (int round = 0; round < kFitRounds; ++round) {
    cv::Matx44d normal = cv::Matx44d::zeros();
    cv::Vec4d gradient(0, 0, 0, 0);
    const double q = params.q;
    const double s = params.scale;
    for (const PointPair& pair : pairs) {
      const cv::Point2d v = pair.ideal - params.centre;
      const double r2 = v.x * v.x + v.y * v.y;
      const cv::Point2d residual = observedBy2x(params, pair.ideal) - pair.observed;
      // d(observed) / d(centre x, centre y, q radius2, scale) for x and y.
      const double shrink = 1.0 - s * (1.0 - q * r2);
      const double factorX = freedom.factor ? -s * v.x * r2 / radius2 : 0.0;
      const double factorY = freedom.factor ? -s * v.y * r2 / radius2 : 0.0;
      const double scaleX = freedom.scale ? v.x * (1.0 - q * r2) : 0.0;
      const double scaleY = freedom.scale ? v.y * (1.0 - q * r2) : 0.0;
      const cv::Vec4d jx(shrink + 2.0 * s * q * v.x * v.x, 2.0 * s * q * v.x * v.y, factorX, scaleX);
      const cv::Vec4d jy(2.0 * s * q * v.x * v.y, shrink + 2.0 * s * q * v.y * v.y, factorY, scaleY);
      normal += jx * jx.t() + jy * jy.t();
      gradient += jx * residual.x + jy * residual.y;
    }
    cv::Vec4d step;
    cv::solve(normal, -gradient, step, cv::DECOMP_SVD);
    params.centre += cv::Point2d(step[0], step[1]);
    params.q += step[2] / radius2;
    params.scale += step[3];
    if (std::abs(step[0]) < 1e-9 && std::abs(step[1]) < 1e-9 && std::abs(step[2]) < 1e-12 &&
        std::abs(step[3]) < 1e-12) {
      break;
    }
  }
  return params;
}

// The scale (when `fitScale`, else 1) and then the factor that best fit
// with the centre held; both are linear in the model with the other fixed.
Params linearStart(const std::vector<PointPair>& pairs, const cv::Point2d& centre, bool fitScale) {
  Params params;
  params.centre = centre;
  if (fitScale) {
    double along = 0.0;
    double length = 0.0;
    for (const PointPair& pair : pairs) {
      const cv::Point2d v = pair.ideal - centre;
      along += (pair.observed - centre).dot(v);
      length += v.dot(v);
    }
    if (length > 0.0 && along > 0.0) params.scale = along / length;
  }
  double numerator = 0.0;
  double denominator = 0.0;
  const double s = params.scale;
  for (const PointPair& pair : pairs) {
    const cv::Point2d v = pair.ideal - centre;
    const double r2 = v.x * v.x + v.y * v.y;
    const cv::Point2d target = pair.observed - centre - v * s;  // = -s q v r2
    numerator -= s * (target.x * v.x + target.y * v.y) * r2;
    denominator += s * s * r2 * r2 * r2;
  }
  params.q = denominator > 0.0 ? numerator / denominator : 0.0;
  return params;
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

// The largest stored factor (over 1e8) whose fold lies beyond the picture:
// the tracker undoes the model by Newton steps on the observed radius,
// which the model reaches at most at 2/3 of the ideal turning radius.
double largestFactor(const cv::Size& size, const cv::Point2d& centre) {
  const double turn = kFoldMargin * 2.0 / 3.0;
  return turn * turn / (3.0 * farthestCorner2(size, centre));
}

// How the lens moves observed points for a small step in x and in y of the
// ideal point.
struct Slopes {
  cv::Point2d dx;
  cv::Point2d dy;
  double determinant() const { return dx.x * dy.y - dy.x * dx.y; }
  // A real lens keeps the picture's orientation and each axis's direction:
  // where it does not, the model has folded (or turned inside out).
  bool keepOrientation() const { return dx.x > 0.0 && dy.y > 0.0 && determinant() > 0.0; }
};

Slopes slopesAt(const LensModel& lens, const cv::Point2d& ideal, const cv::Point2d& here) {
  constexpr double kStep = 1e-3;  // pixels
  return {(lens.idealToObserved(ideal + cv::Point2d(kStep, 0)) - here) / kStep,
          (lens.idealToObserved(ideal + cv::Point2d(0, kStep)) - here) / kStep};
}

// The ideal pixel that `lens` observes at `observed`, by Newton steps from
// the observed point itself; nullopt where they do not converge or arrive
// where the lens has folded back (beyond its fold, or on a branch turned
// inside out).
std::optional<cv::Point2d> traceBack(const LensModel& lens, const cv::Point2d& observed) {
  cv::Point2d ideal = observed;
  for (int round = 0; round <= kTraceRounds; ++round) {
    const cv::Point2d here = lens.idealToObserved(ideal);
    const cv::Point2d miss = here - observed;
    if (!std::isfinite(miss.x) || !std::isfinite(miss.y)) return std::nullopt;
    const Slopes slopes = slopesAt(lens, ideal, here);
    const bool arrived = std::hypot(miss.x, miss.y) < kTraceTolerance * (round == kTraceRounds ? 1.0 : 1e-3);
    if (arrived) return slopes.keepOrientation() ? std::optional(ideal) : std::nullopt;
    if (round == kTraceRounds) break;
    const double determinant = slopes.determinant();
    if (!(std::abs(determinant) > 1e-9)) return std::nullopt;
    const cv::Point2d& dx = slopes.dx;
    const cv::Point2d& dy = slopes.dy;
    ideal -= cv::Point2d((dy.y * miss.x - dy.x * miss.y) / determinant, (-dx.y * miss.x + dx.x * miss.y) / determinant);
  }
  return std::nullopt;
}

// `count` positions from 0 to `last`, both ends included.
std::vector<double> spread(double last, int count) {
  std::vector<double> positions(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) positions[i] = count == 1 ? 0.0 : last * i / (count - 1);
  return positions;
}

struct TracedPicture {
  std::vector<PointPair> pairs;
  int untraced = 0;  // grid points the lens does not give back
};

// The grid points, the picture's last row and column included, with the
// ideal positions the lens gives back for them.
TracedPicture tracePicture(const LensModel& lens) {
  const int longer = std::max(lens.size.width, lens.size.height);
  const double step = std::max(1.0, (longer - 1.0) / kGridSteps);
  const auto pointsAlong = [step](int side) { return 1 + static_cast<int>(std::ceil((side - 1.0) / step - 1e-9)); };
  TracedPicture traced;
  for (const double y : spread(lens.size.height - 1.0, pointsAlong(lens.size.height))) {
    for (const double x : spread(lens.size.width - 1.0, pointsAlong(lens.size.width))) {
      if (const auto ideal = traceBack(lens, {x, y})) {
        traced.pairs.push_back({*ideal, {x, y}});
      } else {
        ++traced.untraced;
      }
    }
  }
  return traced;
}

void measure(const std::vector<PointPair>& pairs, LensFit& fit) {
  double sum = 0.0;
  double worst = 0.0;
  double worstUndo = 0.0;
  for (const PointPair& pair : pairs) {
    double ox = 0.0;
    double oy = 0.0;
    markers::idealToObserved(fit.camera.dist, pair.ideal.x, pair.ideal.y, ox, oy);
    const double difference = std::hypot(ox - pair.observed.x, oy - pair.observed.y);
    sum += difference;
    worst = std::max(worst, difference);
    // The tracker's way back, from what the lens observes.
    double ix = 0.0;
    double iy = 0.0;
    markers::observedToIdeal(fit.camera.dist, pair.observed.x, pair.observed.y, ix, iy);
    const double undo = std::hypot(ix - pair.ideal.x, iy - pair.ideal.y);
    worstUndo = std::isfinite(undo) ? std::max(worstUndo, undo) : kWorstFitRefusal * 1e6;
  }
  fit.points = static_cast<int>(pairs.size());
  fit.meanError = pairs.empty() ? 0.0 : sum / fit.points;
  fit.worstError = std::isfinite(worst) ? worst : kWorstFitRefusal * 1e6;
  fit.worstUndoError = worstUndo;
}

// How much more (or less) the lens magnifies at the point of `pair` than at
// its principal point, along the line from there; 1 where it is too near
// the principal point to tell.
double relativeMagnification(const PointPair& pair, const cv::Point2d& principal, double middle) {
  const cv::Point2d ideal = pair.ideal - principal;
  const double length2 = ideal.dot(ideal);
  if (length2 < 1.0) return 1.0;
  return (pair.observed - principal).dot(ideal) / length2 / middle;
}

// A real lens sends every point of its picture back to one ray (a model
// that folds back inside the picture, or diverges, is not one), and its
// distortion changes the magnification across the picture by a few tens of
// per cent, not by a factor of kMaxMagnificationChange.
bool traceEnough(const LensModel& lens, std::vector<PointPair>& pairs, std::string& error) {
  const TracedPicture traced = tracePicture(lens);
  pairs = traced.pairs;
  if (traced.untraced > 0 || static_cast<int>(pairs.size()) < kMinTracedPoints) {
    const int total = traced.untraced + static_cast<int>(traced.pairs.size());
    error = "the lens model folds back inside the picture (" + std::to_string(traced.untraced) + " of " +
            std::to_string(total) + " points of the picture cannot be traced back through it): its distortion is " +
            "not that of a real lens";
    return false;
  }
  const cv::Point2d principal(lens.matrix(0, 2), lens.matrix(1, 2));
  const cv::Point2d here = lens.idealToObserved(principal);
  const Slopes slopes = slopesAt(lens, principal, here);
  const double middle = (slopes.dx.x + slopes.dy.y) / 2.0;
  double extreme = 1.0;
  for (const PointPair& pair : pairs) {
    const double change = relativeMagnification(pair, principal, middle);
    const double factor = change > 0.0 ? std::max(change, 1.0 / change) : kMaxMagnificationChange * 2.0;
    extreme = std::max(extreme, factor);
  }
  if (middle > 0.0 && extreme <= kMaxMagnificationChange) return true;
  char text[256];
  std::snprintf(text, sizeof text,
                "the lens model magnifies the picture's edge %.0f times as much (or as little) as its middle: its "
                "distortion is not that of a real lens",
                std::min(extreme, 1e9));
  error = text;
  return false;
}

markers::CameraParam cameraWith(const LensModel& lens, const cv::Matx33d& k, const Params& params) {
  markers::CameraParam camera = markers::makeCamera(lens.size.width, lens.size.height, k(0, 0), k(1, 1), k(0, 2),
                                                    k(1, 2), storedFactor(params) * kDistortionFactorScale);
  camera.mat[0][1] = k(0, 1);
  camera.dist[0] = params.centre.x;
  camera.dist[1] = params.centre.y;
  camera.dist[3] = params.scale;
  return camera;
}

// The pairs' ideal points as the matrix `to` projects the same rays.
std::vector<PointPair> rebased(const std::vector<PointPair>& pairs, const cv::Matx33d& from, const cv::Matx33d& to) {
  const cv::Matx33d change = to * from.inv();
  std::vector<PointPair> out = pairs;
  for (PointPair& pair : out) {
    const cv::Vec3d moved = change * cv::Vec3d(pair.ideal.x, pair.ideal.y, 1.0);
    pair.ideal = cv::Point2d(moved[0] / moved[2], moved[1] / moved[2]);
  }
  return out;
}

// The best 2.x model for the pairs of one matrix.
LensFit fitForMatrix(const LensModel& lens, const cv::Matx33d& k, const std::vector<PointPair>& pairs) {
  const cv::Point2d principal(k(0, 2), k(1, 2));
  const double radius2 = farthestCorner2(lens.size, principal);
  const Params start = linearStart(pairs, principal, lens.zooms);
  Params params = fitParams(pairs, start, {true, lens.zooms}, radius2);
  const bool centreInside = params.centre.x >= 0.0 && params.centre.x <= lens.size.width && params.centre.y >= 0.0 &&
                            params.centre.y <= lens.size.height;
  if (!centreInside || !std::isfinite(params.q) || !(params.scale > 0.0) || !std::isfinite(params.scale)) {
    params = start;
  }
  LensFit fit;
  if (const double largest = largestFactor(lens.size, params.centre); storedFactor(params) > largest) {
    params.q = largest * params.scale * params.scale;
    params = fitParams(pairs, params, {false, lens.zooms}, radius2);
    params.q = std::min(params.q, largestFactor(lens.size, params.centre) * params.scale * params.scale);
    fit.factorLimited = true;
  }
  fit.camera = cameraWith(lens, k, params);
  measure(pairs, fit);
  return fit;
}

std::string fitRefusal(const LensFit& fit) {
  if (fit.worstError <= kWorstFitRefusal) return {};
  char text[512];
  std::snprintf(text, sizeof text,
                "no 2.x camera follows this lens: the best one is %.0f px off it at worst, more than the %.0f px a "
                "camera file may be off; its distortion is far beyond what one distortion factor describes",
                std::min(fit.worstError, 1e9), kWorstFitRefusal);
  return text;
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
  LensFit best = fitForMatrix(lens, lens.matrix, pairs);
  for (const cv::Matx33d& other : lens.otherMatrices) {
    const LensFit candidate = fitForMatrix(lens, other, rebased(pairs, lens.matrix, other));
    if (candidate.meanError < best.meanError) best = candidate;
  }
  if (error = fitRefusal(best); !error.empty()) return false;
  fit = best;
  return true;
}

bool measureArToolKitCamera(const LensModel& lens, double factor, LensFit& fit, std::string& error) {
  std::vector<PointPair> pairs;
  if (!traceEnough(lens, pairs, error)) return false;
  Params params;
  params.centre = cv::Point2d(lens.matrix(0, 2), lens.matrix(1, 2));
  params.q = factor / kDistortionFactorScale;
  fit.factorLimited = false;
  fit.camera = cameraWith(lens, lens.matrix, params);
  measure(pairs, fit);
  return true;
}

std::string describeFit(const LensFit& fit) {
  char text[512];
  std::snprintf(text, sizeof text,
                "2.x lens model (factor %.6g about %.2f, %.2f, scale %.6g) against the calibrated lens over the "
                "whole picture: mean %.2f px, worst %.2f px (%d points)",
                fit.camera.dist[2], fit.camera.dist[0], fit.camera.dist[1], fit.camera.dist[3], fit.meanError,
                fit.worstError, fit.points);
  return text;
}

std::string fitWarning(const LensFit& fit) {
  if (fit.worstError <= kWorstFitWarning) return {};
  char text[512];
  std::snprintf(text, sizeof text,
                "one distortion factor cannot follow this lens: up to %.1f px off the calibrated lens at the "
                "picture's edges, where markers are then placed less accurately (the tracker's undoing of the "
                "distortion: up to %.1f px)%s",
                fit.worstError, fit.worstUndoError,
                fit.factorLimited ? "; the factor is held below the model's fold" : "");
  return text;
}

}  // namespace tools
