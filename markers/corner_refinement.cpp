#include "markers/corner_refinement.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "markers/camera_param.h"
#include "markers/marker_lines.h"

namespace markers {
namespace {

using Point = std::array<double, 2>;

Point toObserved(const double dist[4], const Point& ideal) {
  Point observed;
  idealToObserved(dist, ideal[0], ideal[1], observed[0], observed[1]);
  return observed;
}

// (std::hypot guards against overflow at a cost these pixel distances
// do not need.)
double distance(const Point& a, const Point& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}

// Total least-squares line through points (x, y pairs) selected by
// `keep`: a * x + b * y + c = 0 with (a, b) a unit normal. False for fewer
// than `minPoints` points or points that do not spread along a line.
template <class Keep>
bool fitLine(const std::vector<double>& points, int minPoints, Keep keep, double line[3]) {
  const std::size_t n = points.size() / 2;
  double sumX = 0.0, sumY = 0.0;
  int used = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!keep(k)) continue;
    sumX += points[2 * k];
    sumY += points[2 * k + 1];
    ++used;
  }
  if (used < minPoints) return false;
  const double meanX = sumX / used, meanY = sumY / used;
  double xx = 0.0, xy = 0.0, yy = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!keep(k)) continue;
    const double dx = points[2 * k] - meanX, dy = points[2 * k + 1] - meanY;
    xx += dx * dx;
    xy += dx * dy;
    yy += dy * dy;
  }
  if (!(xx + yy > 0.0)) return false;
  // Direction of the larger eigenvalue of the scatter matrix.
  const double angle = 0.5 * std::atan2(2.0 * xy, xx - yy);
  line[0] = -std::sin(angle);
  line[1] = std::cos(angle);
  line[2] = -(line[0] * meanX + line[1] * meanY);
  return std::isfinite(line[2]);
}

// The grey value at (x, y), bilinear, for a point the caller has checked
// lies within the square spanned by the pixel centres. On the last row or
// column the cell is the one before, where the pixel beyond weighs 0.
double bilinearInside(const GreyImage& grey, double x, double y) {
  const int x0 = std::min(static_cast<int>(x), grey.width - 2);
  const int y0 = std::min(static_cast<int>(y), grey.height - 2);
  const double fx = x - x0, fy = y - y0;
  const std::size_t stride = static_cast<std::size_t>(grey.width);
  const std::uint8_t* row = grey.data + static_cast<std::size_t>(y0) * stride + x0;
  const double top = row[0] + (row[1] - row[0]) * fx;
  const double bottom = row[stride] + (row[stride + 1] - row[stride]) * fx;
  return top + (bottom - top) * fy;
}

}  // namespace

bool sampleBilinear(const GreyImage& grey, double x, double y, double& value) {
  if (grey.width < 2 || grey.height < 2) return false;
  if (!(x >= 0.0 && y >= 0.0 && x <= grey.width - 1 && y <= grey.height - 1)) return false;
  value = bilinearInside(grey, x, y);
  return true;
}

EdgeLevels profileLevels(const double* values, int count) {
  if (count < 4) return {};
  return {(values[0] + values[1]) / 2.0, (values[count - 2] + values[count - 1]) / 2.0};
}

bool locateEdge(const double* values, int count, double step, const EdgeLevels& levels, double minContrast,
                double& offset) {
  if (count < 5 || !(step > 0.0)) return false;
  const double contrast = levels.outer - levels.inner;
  if (!(std::fabs(contrast) >= minContrast)) return false;
  double sum = 0.0;
  for (int k = 0; k < count; ++k) sum += values[k] - levels.inner;
  const double ends = (values[0] - levels.inner) + (values[count - 1] - levels.inner);
  const double area = step * (sum - ends / 2.0) / contrast;  // trapezoid rule
  const double halfLength = step * (count - 1) / 2.0;
  // A step at offset e has the area halfLength - e.
  offset = halfLength - area;
  return std::fabs(offset) < halfLength - step;
}

namespace {

using LinearLevels = CornerRefiner::LinearLevels;

// Least-squares lines through the end levels of the profiles `use` keeps.
template <class Use>
LinearLevels fitLevels(const std::vector<CornerRefiner::Profile>& profiles, Use use) {
  LinearLevels levels;
  double n = 0.0;
  for (std::size_t j = 0; j < profiles.size(); ++j) n += use(j) ? 1.0 : 0.0;
  if (!(n > 0.0)) return levels;
  for (std::size_t j = 0; j < profiles.size(); ++j) {
    if (!use(j)) continue;
    const auto& p = profiles[j];
    levels.meanT += p.t / n;
    levels.mean.inner += p.levels.inner / n;
    levels.mean.outer += p.levels.outer / n;
  }
  double tt = 0.0, ti = 0.0, to = 0.0;
  for (std::size_t j = 0; j < profiles.size(); ++j) {
    if (!use(j)) continue;
    const auto& p = profiles[j];
    const double dt = p.t - levels.meanT;
    tt += dt * dt;
    ti += dt * (p.levels.inner - levels.mean.inner);
    to += dt * (p.levels.outer - levels.mean.outer);
  }
  if (tt > 0.0) levels.slope = {ti / tt, to / tt};
  return levels;
}

// How far a profile's end levels lie from the fitted ones (the larger).
double levelDeviation(const CornerRefiner::Profile& profile, const LinearLevels& levels) {
  const EdgeLevels expected = levels.at(profile.t);
  return std::max(std::fabs(profile.levels.inner - expected.inner), std::fabs(profile.levels.outer - expected.outer));
}

// The grey values at `count` points `step` apart along `direction` around
// `centre`, bilinear. False, with nothing read, unless the whole profile
// lies a pixel inside the picture's border (so that rounding cannot take a
// sample outside).
bool sampleProfile(const GreyImage& grey, const Point& centre, const Point& direction, int count, double step,
                   double* values) {
  const double half = (count - 1) / 2.0 * step;
  const auto inside = [&grey](double x, double y) {
    return x >= 1.0 && y >= 1.0 && x <= grey.width - 2.0 && y <= grey.height - 2.0;
  };
  if (!inside(centre[0] - half * direction[0], centre[1] - half * direction[1]) ||
      !inside(centre[0] + half * direction[0], centre[1] + half * direction[1])) {
    return false;
  }
  for (int k = 0; k < count; ++k) {
    const double s = k * step - half;
    values[k] = bilinearInside(grey, centre[0] + s * direction[0], centre[1] + s * direction[1]);
  }
  return true;
}

// The most samples a profile may have: beyond it the settings' step is too
// fine for the profile's length, and the side keeps its line.
constexpr int kMaxProfileSamples = 129;

using SidePlan = CornerRefiner::SidePlan;

bool planSide(const CornerRefinementSettings& settings, const double dist[4], const double corners[4][2], int side,
              const CornerRefiner::Spacing& spacing, SidePlan& plan) {
  plan.from = {corners[side][0], corners[side][1]};
  plan.to = {corners[(side + 1) % 4][0], corners[(side + 1) % 4][1]};
  plan.length = distance(toObserved(dist, plan.from), toObserved(dist, plan.to));
  if (!(plan.length >= settings.minSideLength)) return false;

  // Profile: an odd number of samples `step` apart, centred on the side.
  const double step = settings.profileStep;
  const double wantedHalf = std::clamp(plan.length * settings.profileHalfLengthRatio, settings.profileMinHalfLength,
                                       settings.profileMaxHalfLength);
  const long halfSamples = std::lround(wantedHalf / step);
  if (!(halfSamples >= 0 && halfSamples <= kMaxProfileSamples / 2)) return false;
  plan.samples = 2 * static_cast<int>(halfSamples) + 1;
  const double halfLength = static_cast<int>(halfSamples) * step;

  plan.clearance =
      std::max(plan.length * settings.cornerClearanceRatio, halfLength * settings.cornerClearanceHalfLengths);
  plan.span = plan.length - 2.0 * plan.clearance;
  plan.profiles = std::min(spacing.maxProfiles, static_cast<int>(plan.span / spacing.spacing));
  return plan.profiles >= settings.minProfiles;
}

// The side's outward normal in ideal coordinates, away from the square's
// middle; false for a side of no length.
bool outwardNormal(const double corners[4][2], const SidePlan& plan, Point& normal) {
  Point middle{0.0, 0.0};
  for (int k = 0; k < 4; ++k) {
    middle[0] += corners[k][0] / 4.0;
    middle[1] += corners[k][1] / 4.0;
  }
  const Point& from = plan.from;
  const Point& to = plan.to;
  const double idealLength = distance(from, to);
  if (!(idealLength > 0.0)) return false;
  const Point along{(to[0] - from[0]) / idealLength, (to[1] - from[1]) / idealLength};
  normal = {along[1], -along[0]};
  const Point sideMiddle{(from[0] + to[0]) / 2.0, (from[1] + to[1]) / 2.0};
  if ((sideMiddle[0] - middle[0]) * normal[0] + (sideMiddle[1] - middle[1]) * normal[1] < 0.0) {
    normal = {-normal[0], -normal[1]};
  }
  return true;
}

}  // namespace

CornerRefiner::CornerRefiner(const CornerRefinementSettings& settings) : settings_(settings) {}

double CornerRefiner::median(std::size_t begin, std::size_t end) {
  const auto first = sorted_.begin() + static_cast<std::ptrdiff_t>(begin);
  const auto last = sorted_.begin() + static_cast<std::ptrdiff_t>(end);
  const auto middle = first + (last - first) / 2;
  std::nth_element(first, middle, last);
  return *middle;
}

double CornerRefiner::trimmingLimit(double floor) {
  sorted_.assign(residuals_.begin(), residuals_.end());
  // The median absolute residual times 1.4826 estimates a normal spread.
  return std::max(settings_.outlierDeviations * 1.4826 * median(0, sorted_.size()), floor);
}

LinearLevels CornerRefiner::robustLevels() {
  // A speck or a neighbouring edge within reach of some profiles' ends
  // shows as levels off the rest's line. A least-squares start would lean
  // towards a run of them and hide them among the rest, so the start is
  // the line through the medians of the side's two halves; the profiles
  // whose levels lie far from it are left out (their edges too), and the
  // levels are fitted to the others.
  const std::size_t n = profiles_.size();
  const std::size_t half = n / 2;
  const auto halfMedian = [&](std::size_t begin, std::size_t end, auto value) {
    sorted_.clear();
    for (std::size_t j = begin; j < end; ++j) sorted_.push_back(value(profiles_[j]));
    return median(0, sorted_.size());
  };
  const double t1 = halfMedian(0, half, [](const Profile& p) { return p.t; });
  const double t2 = halfMedian(half, n, [](const Profile& p) { return p.t; });
  LinearLevels start;
  start.meanT = t1;
  start.mean = {halfMedian(0, half, [](const Profile& p) { return p.levels.inner; }),
                halfMedian(0, half, [](const Profile& p) { return p.levels.outer; })};
  if (t2 > t1) {
    start.slope = {
        (halfMedian(half, n, [](const Profile& p) { return p.levels.inner; }) - start.mean.inner) / (t2 - t1),
        (halfMedian(half, n, [](const Profile& p) { return p.levels.outer; }) - start.mean.outer) / (t2 - t1)};
  }
  residuals_.resize(n);
  for (std::size_t j = 0; j < n; ++j) residuals_[j] = levelDeviation(profiles_[j], start);
  const double limit = trimmingLimit(settings_.levelFloor);
  usable_.resize(n);
  for (std::size_t j = 0; j < n; ++j) usable_[j] = residuals_[j] <= limit ? 1 : 0;
  return fitLevels(profiles_, [&](std::size_t j) { return usable_[j] != 0; });
}

bool CornerRefiner::robustLine(double line[3]) {
  // Points that a speck, a shadow or the pattern pulled away are dropped
  // as levels are: the start is the line through the coordinate medians of
  // the side's two halves (points lie in order along it), and points far
  // from the current line are left out of the next least-squares fit,
  // until the points kept no longer change.
  const std::size_t n = points_.size() / 2;
  if (static_cast<int>(n) < settings_.minProfiles) return false;
  const std::size_t half = n / 2;
  const auto halfMedian = [&](std::size_t begin, std::size_t end, int coordinate) {
    sorted_.clear();
    for (std::size_t k = begin; k < end; ++k) sorted_.push_back(points_[2 * k + coordinate]);
    return median(0, sorted_.size());
  };
  const Point a{halfMedian(0, half, 0), halfMedian(0, half, 1)};
  const Point b{halfMedian(half, n, 0), halfMedian(half, n, 1)};
  const double length = distance(a, b);
  if (!(length > 0.0)) return false;
  double current[3] = {-(b[1] - a[1]) / length, (b[0] - a[0]) / length, 0.0};
  current[2] = -(current[0] * a[0] + current[1] * a[1]);

  residuals_.resize(n);
  kept_.assign(n, 0);
  bool fitted = false;
  for (int round = 0; round < settings_.outlierRounds; ++round) {
    for (std::size_t k = 0; k < n; ++k) {
      residuals_[k] = std::fabs(current[0] * points_[2 * k] + current[1] * points_[2 * k + 1] + current[2]);
    }
    const double limit = trimmingLimit(settings_.outlierFloor);
    bool changed = false;
    for (std::size_t k = 0; k < n; ++k) {
      const char keep = residuals_[k] <= limit ? 1 : 0;
      changed = changed || keep != kept_[k];
      kept_[k] = keep;
    }
    if (fitted && !changed) break;
    double next[3];
    if (!fitLine(
            points_, settings_.minProfiles, [&](std::size_t k) { return kept_[k] != 0; }, next)) {
      break;
    }
    std::copy(next, next + 3, current);
    fitted = true;
  }
  if (!fitted) return false;
  std::copy(current, current + 3, line);
  return true;
}

double CornerRefiner::keptScatter(const double line[3]) const {
  double squares = 0.0;
  int kept = 0;
  for (std::size_t k = 0; k < kept_.size(); ++k) {
    if (kept_[k] == 0) continue;
    const double d = line[0] * points_[2 * k] + line[1] * points_[2 * k + 1] + line[2];
    squares += d * d;
    ++kept;
  }
  return kept > 0 ? std::sqrt(squares / kept) : 0.0;
}

bool CornerRefiner::refineSide(const GreyImage& grey, const double dist[4], const double corners[4][2], int side,
                               const Spacing& spacing, double line[3]) {
  // Where the profiles go, across which edge, what they show, where they
  // cross the edge, and the line through those points.
  SidePlan plan;
  Point normal;
  if (!planSide(settings_, dist, corners, side, spacing, plan) || !outwardNormal(corners, plan, normal)) {
    return false;
  }
  if (!sampleProfiles(grey, dist, plan, normal)) return false;
  if (!findEdgePoints(plan.samples, normal)) return false;
  return robustLine(line);
}

bool CornerRefiner::sampleProfiles(const GreyImage& grey, const double dist[4], const SidePlan& plan,
                                   const Point& normal) {
  // Every profile first: the two sides' levels are fitted along the whole
  // side, which averages their noise away and follows a lighting gradient.
  const Point& from = plan.from;
  const Point& to = plan.to;
  profiles_.clear();
  values_.resize(static_cast<std::size_t>(plan.profiles) * plan.samples);
  for (int j = 0; j < plan.profiles; ++j) {
    const double t = (plan.clearance + (j + 0.5) * plan.span / plan.profiles) / plan.length;
    const Point onSide{from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t};
    // The profile runs along the normal as the lens shows it (its image
    // over one ideal pixel); any direction across the edge would do, since
    // the edge point is where the profile crosses the edge.
    const Point centre = toObserved(dist, onSide);
    const Point ahead = toObserved(dist, {onSide[0] + normal[0], onSide[1] + normal[1]});
    const double normalLength = distance(centre, ahead);
    if (!(normalLength > 0.0)) continue;
    const Point direction{(ahead[0] - centre[0]) / normalLength, (ahead[1] - centre[1]) / normalLength};
    double* values = values_.data() + profiles_.size() * static_cast<std::size_t>(plan.samples);
    if (!sampleProfile(grey, centre, direction, plan.samples, settings_.profileStep, values)) continue;
    profiles_.push_back({t, onSide[0], onSide[1], normalLength, profileLevels(values, plan.samples)});
  }
  return static_cast<int>(profiles_.size()) >= settings_.minProfiles;
}

bool CornerRefiner::findEdgePoints(int samples, const Point& normal) {
  const LinearLevels levels = robustLevels();
  if (std::count(usable_.begin(), usable_.end(), 1) < settings_.minProfiles) return false;
  points_.clear();
  for (std::size_t j = 0; j < profiles_.size(); ++j) {
    if (usable_[j] == 0) continue;
    const Profile& profile = profiles_[j];
    double offset = 0.0;
    if (!locateEdge(values_.data() + j * static_cast<std::size_t>(samples), samples, settings_.profileStep,
                    levels.at(profile.t), settings_.minContrast, offset)) {
      continue;
    }
    // Back along the same normal: within a few pixels the lens model is
    // linear to far below the edge's precision.
    const double idealOffset = offset / profile.normalLength;
    points_.push_back(profile.x + idealOffset * normal[0]);
    points_.push_back(profile.y + idealOffset * normal[1]);
  }
  return true;
}

bool CornerRefiner::refine(const GreyImage& grey, const double dist[4], double lines[4][3], double corners[4][2]) {
  if (grey.data == nullptr) return false;
  double currentLines[4][3], currentCorners[4][2];
  std::copy(&lines[0][0], &lines[0][0] + 12, &currentLines[0][0]);
  std::copy(&corners[0][0], &corners[0][0] + 8, &currentCorners[0][0]);
  for (int pass = 0; pass < settings_.passes; ++pass) {
    double nextLines[4][3];
    for (int side = 0; side < 4; ++side) {
      // The first pass only centres the profiles on the edge: fewer do.
      const Spacing spacing{settings_.profileSpacing, pass == 0 ? settings_.centringProfiles : settings_.maxProfiles};
      if (!refineSide(grey, dist, currentCorners, side, spacing, nextLines[side])) {
        std::copy(currentLines[side], currentLines[side] + 3, nextLines[side]);
      } else if (pass > 0 && pass == settings_.passes - 1 &&
                 keptScatter(nextLines[side]) > settings_.noisyEdgeScatter) {
        // A noisy edge: measured again on every pixel of it.
        double dense[3];
        const Spacing noisy{settings_.noisyProfileSpacing, settings_.noisyMaxProfiles};
        if (refineSide(grey, dist, currentCorners, side, noisy, dense)) std::copy(dense, dense + 3, nextLines[side]);
      }
    }
    double nextCorners[4][2];
    if (!intersectLines(nextLines, nextCorners)) return false;
    std::copy(&nextLines[0][0], &nextLines[0][0] + 12, &currentLines[0][0]);
    std::copy(&nextCorners[0][0], &nextCorners[0][0] + 8, &currentCorners[0][0]);
  }
  for (int i = 0; i < 4; ++i) {
    const Point given{corners[i][0], corners[i][1]};
    const double shorterSide = std::min(distance(given, {corners[(i + 1) % 4][0], corners[(i + 1) % 4][1]}),
                                        distance(given, {corners[(i + 3) % 4][0], corners[(i + 3) % 4][1]}));
    const double limit = std::max(settings_.cornerMaxShiftFloor, settings_.cornerMaxShiftRatio * shorterSide);
    const double shift = distance(given, {currentCorners[i][0], currentCorners[i][1]});
    if (!(shift <= limit)) return false;
  }
  std::copy(&currentLines[0][0], &currentLines[0][0] + 12, &lines[0][0]);
  std::copy(&currentCorners[0][0], &currentCorners[0][0] + 8, &corners[0][0]);
  return true;
}

}  // namespace markers
