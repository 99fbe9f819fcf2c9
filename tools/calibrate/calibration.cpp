/*
 * Gathers views of the board, picks a varied subset, solves for the camera and turns the result
 * into OpenCV YAML. offer() files each picture under its size, and views() hands out those of the
 * size with the most pictures, because one calibration holds for one picture size. They pass
 * through spreadViews() to calibrateViews(), which pairs each view's corners by index with
 * Board::cornerPositions(). The common size is worked out anew at each call, so answers that
 * depend on it are final only after the last offer().
 */
#include "tools/calibrate/calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace calibrate {
namespace {

// A clip's view is new when its corners lie this share of the picture's
// diagonal away (on average) from those of every kept view.
constexpr double kDistinctShare = 0.03;
constexpr int kCoverageColumns = 8;
constexpr int kCoverageRows = 6;

// Compares corner i with corner i, so both lists have to come from the same board; `a` must not be
// empty, as its size is the divisor.
double meanDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += cv::norm(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

double coverageOf(const std::vector<View>& views, cv::Size size) {
  bool cells[kCoverageRows][kCoverageColumns] = {};
  for (const View& view : views) {
    for (const cv::Point2f& p : view.corners) {
      // The clamp takes in corners on or just beyond the border: in a picture 640 wide, x = 640
      // gives column 8, held to 7.
      const int column = std::clamp(static_cast<int>(p.x * kCoverageColumns / size.width), 0, kCoverageColumns - 1);
      const int row = std::clamp(static_cast<int>(p.y * kCoverageRows / size.height), 0, kCoverageRows - 1);
      cells[row][column] = true;
    }
  }
  int covered = 0;
  for (const auto& row : cells) covered += static_cast<int>(std::count(std::begin(row), std::end(row), true));
  return static_cast<double>(covered) / (kCoverageColumns * kCoverageRows);
}

}  // namespace

ViewCollector::Verdict ViewCollector::offer(const cv::Mat& grey, const std::string& label) {
  auto group = std::find_if(groups_.begin(), groups_.end(), [&](const SizeGroup& g) { return g.size == grey.size(); });
  if (group == groups_.end()) group = groups_.insert(groups_.end(), SizeGroup{grey.size(), {}, 0, {}});
  // Recorded before the search, so pictures without a board also count when the most common size
  // is decided.
  group->labels.push_back(label);
  std::vector<cv::Point2f> corners = findBoardCorners(grey, board_);
  if (corners.empty()) return Verdict::kNoBoard;
  // Counted before the test for likeness, which makes this the number of pictures showing the
  // board, not of views kept.
  ++group->found;
  if (distinctOnly_) {
    const double diagonal = std::hypot(grey.cols, grey.rows);
    for (const View& kept : group->views) {
      // At 640 x 480 the diagonal is 800 px, so a view is dropped when its corners lie less than
      // 24 px on average from those of one kept view.
      if (meanDistance(kept.corners, corners) < kDistinctShare * diagonal) return Verdict::kAlikeToKept;
    }
  }
  group->views.push_back({label, std::move(corners)});
  return Verdict::kKept;
}

const ViewCollector::SizeGroup* ViewCollector::common() const {
  const SizeGroup* most = nullptr;
  for (const SizeGroup& group : groups_) {
    // The strict comparison lets the size seen first win a tie. With nothing offered the result is
    // null, which the callers below turn into empty values.
    if (most == nullptr || group.labels.size() > most->labels.size()) most = &group;
  }
  return most;
}

cv::Size ViewCollector::commonSize() const { return common() ? common()->size : cv::Size(); }

int ViewCollector::offered() const { return common() ? static_cast<int>(common()->labels.size()) : 0; }

int ViewCollector::found() const { return common() ? common()->found : 0; }

const std::vector<View>& ViewCollector::views() const {
  // Static, so that the reference returned for an empty collector stays valid.
  static const std::vector<View> kNone;
  return common() ? common()->views : kNone;
}

int ViewCollector::keptInAll() const {
  int kept = 0;
  // Counts over all sizes, unlike found() and offered(), which look at the common one.
  for (const SizeGroup& group : groups_) kept += static_cast<int>(group.views.size());
  return kept;
}

std::vector<std::pair<std::string, cv::Size>> ViewCollector::otherSizes() const {
  std::vector<std::pair<std::string, cv::Size>> others;
  const SizeGroup* most = common();
  for (const SizeGroup& group : groups_) {
    if (&group == most) continue;
    for (const std::string& label : group.labels) others.emplace_back(label, group.size);
  }
  return others;
}

namespace {

// Where a view lies among the others: the board's centre in the picture,
// its size, and its tilt about both of its axes (from how much longer one
// edge looks than the opposite one), each scaled to a comparable range.
cv::Vec<double, 5> viewFeatures(const View& view, const Board& board, cv::Size size) {
  // Corners are stored row by row; for 9x6 the four outer ones are at 0, 8, 45 and 53.
  const auto& c = view.corners;
  const cv::Point2d first = c[0];
  const cv::Point2d endOfRow = c[board.columns - 1];
  const cv::Point2d lastRow = c[(board.rows - 1) * board.columns];
  const cv::Point2d last = c[board.rows * board.columns - 1];
  cv::Point2d centre(0, 0);
  for (const cv::Point2f& p : c) centre += cv::Point2d(p);
  centre *= 1.0 / static_cast<double>(c.size());
  // The points go round the board, `last` before `lastRow`; in stored order the outline would
  // cross itself and its area would be wrong.
  const std::vector<cv::Point2f> outline{first, endOfRow, last, lastRow};
  const double diagonal = std::hypot(size.width, size.height);
  const double extent = std::sqrt(std::abs(cv::contourArea(outline))) / diagonal;
  // The lower limit keeps the ratios below free of a zero divisor and the logarithm of zero.
  const auto length = [](const cv::Point2d& a, const cv::Point2d& b) { return std::max(cv::norm(a - b), 1e-6); };
  // The logarithm makes opposite tilts equal and opposite: an edge 1.25 times as long as the other
  // gives 0.223, the reverse -0.223, and equal edges give 0.
  const double tiltAcross = std::log(length(first, endOfRow) / length(lastRow, last));
  const double tiltAlong = std::log(length(first, lastRow) / length(endOfRow, last));
  return {centre.x / size.width, centre.y / size.height, 2.0 * extent, 2.0 * tiltAcross, 2.0 * tiltAlong};
}

}  // namespace

std::vector<View> spreadViews(const std::vector<View>& views, const Board& board, cv::Size size, int count) {
  // `count` has to be at least 1, since the loop below takes a view before it compares. Past this
  // line there are more views than wanted, so the loop cannot run out of them.
  if (static_cast<int>(views.size()) <= count) return views;
  std::vector<cv::Vec<double, 5>> features;
  cv::Vec<double, 5> mean = cv::Vec<double, 5>::all(0.0);
  for (const View& view : views) {
    features.push_back(viewFeatures(view, board, size));
    mean += features.back();
  }
  mean *= 1.0 / static_cast<double>(views.size());
  // The first: the view farthest from the average; then, each time, the one
  // farthest from every view chosen so far.
  std::vector<double> nearest(views.size(), 0.0);
  for (std::size_t i = 0; i < views.size(); ++i) nearest[i] = cv::norm(features[i] - mean);
  const auto farthest = [&nearest] {
    return static_cast<std::size_t>(std::distance(nearest.begin(), std::max_element(nearest.begin(), nearest.end())));
  };
  std::size_t next = farthest();
  // The distances to the average served for the first choice only; infinity lets the first chosen
  // view set every value anew.
  std::fill(nearest.begin(), nearest.end(), std::numeric_limits<double>::infinity());
  std::vector<View> out;
  while (true) {
    out.push_back(views[next]);
    // Below any real distance, so a chosen view is not picked again, while an exact duplicate of
    // it, at distance 0, still can be.
    nearest[next] = -1.0;  // chosen
    if (static_cast<int>(out.size()) == count) break;
    for (std::size_t i = 0; i < views.size(); ++i) {
      // Comparing with the newest choice is enough, as `nearest` already holds the smallest
      // distance to the earlier ones.
      if (nearest[i] >= 0.0) nearest[i] = std::min(nearest[i], cv::norm(features[i] - features[next]));
    }
    next = farthest();
  }
  return out;
}

// On false `error` is set and `out` may be partly filled, so it is of use only after true.
bool calibrateViews(const Board& board, cv::Size size, const std::vector<View>& views, Calibration& out,
                    std::string& error) {
  if (static_cast<int>(views.size()) < kMinViews) {
    error = "the board was found in " + std::to_string(views.size()) + " view(s); at least " +
            std::to_string(kMinViews) + " are needed (15 to 25 are better)";
    return false;
  }
  const std::vector<cv::Point3f> positions = board.cornerPositions();
  std::vector<std::vector<cv::Point3f>> objectPoints(views.size(), positions);
  std::vector<std::vector<cv::Point2f>> imagePoints;
  for (const View& view : views) imagePoints.push_back(view.corners);
  cv::Mat matrix;
  cv::Mat coefficients;
  std::vector<cv::Mat> rotations;
  std::vector<cv::Mat> translations;
  try {
    // Without a starting guess, the fixed k3 stays at zero, leaving k1, k2, p1 and p2 as the
    // distortion to solve for.
    out.rms = cv::calibrateCamera(objectPoints, imagePoints, size, matrix, coefficients, rotations, translations,
                                  cv::CALIB_FIX_K3);
  } catch (const cv::Exception&) {
    error =
        "the calibration failed: the views do not determine the camera (show the board tilted, at several distances)";
    return false;
  }
  // The solver can also end without an exception and still have no usable numbers.
  if (!std::isfinite(out.rms) || matrix.empty()) {
    error = "the calibration failed: the views do not determine the camera";
    return false;
  }
  out.camera.size = size;
  out.camera.matrix = cv::Matx33d(matrix);
  // Made a single row first, so that k1, k2, p1 and p2 can be read at indices 0 to 3.
  coefficients.reshape(1, 1).copyTo(out.camera.distortion);
  out.worstViewRms = 0.0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    std::vector<cv::Point2f> projected;
    // Each view is projected with its own pose, which gives an error per view beside the overall
    // one.
    cv::projectPoints(positions, rotations[i], translations[i], matrix, coefficients, projected);
    double sum = 0.0;
    for (std::size_t k = 0; k < projected.size(); ++k) {
      const cv::Point2f d = projected[k] - views[i].corners[k];
      sum += d.x * d.x + d.y * d.y;
    }
    // Averaged over corners, not coordinates: two corners off by 0.3 and 0.4 px give sqrt(0.25 /
    // 2) = 0.354.
    const double rms = std::sqrt(sum / static_cast<double>(projected.size()));
    if (rms > out.worstViewRms) {
      out.worstViewRms = rms;
      out.worstView = views[i].label;
    }
  }
  // Measured on the views used for the calibration, not on all those found.
  out.coverage = coverageOf(views, size);
  return true;
}

std::string calibrationYaml(const Calibration& calibration, const Board& board, int views) {
  // Kept in memory: the name opens no file and just selects the YAML format.
  cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  storage << "image_width" << calibration.camera.size.width;
  storage << "image_height" << calibration.camera.size.height;
  // Width and height are inner corners or circles, not squares.
  storage << "board_width" << board.columns;
  storage << "board_height" << board.rows;
  storage << "square_size" << board.squareMm;
  storage << "nr_of_frames" << views;
  storage << "camera_matrix" << cv::Mat(calibration.camera.matrix);
  storage << "distortion_coefficients" << cv::Mat(calibration.camera.distortion, true);
  storage << "avg_reprojection_error" << calibration.rms;
  // This closes the storage, so every value has to be written before it.
  return storage.releaseAndGetString();
}

}  // namespace calibrate
