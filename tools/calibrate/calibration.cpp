/*
 * Selects usable views from a run of grey pictures and computes a camera from them. Pictures enter
 * through ViewCollector::offer, which keeps corner positions and a label but no pixels;
 * calibrateViews takes the kept views with the size the collector recorded and fills a
 * Calibration, which calibrationYaml turns into text. Corner order ties the steps together: corner
 * k of a view has to be the same board point as corner k of another view and position k of the
 * board.
 */
#include "tools/calibrate/calibration.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace calibrate {
namespace {

// A clip's view is new when its corners lie this share of the picture's
// diagonal away (on average) from those of every kept view.
constexpr double kDistinctShare = 0.03;
// Cells for measuring coverage, 48 in all. A share is therefore a multiple of 1/48, which matters
// when choosing a threshold for it.
constexpr int kCoverageColumns = 8;
constexpr int kCoverageRows = 6;

// Pairs the corners by index, so both lists must have the same length and not be empty. offer
// ensures the latter by turning away views without corners.
double meanDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += cv::norm(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

double coverageOf(const std::vector<View>& views, cv::Size size) {
  bool cells[kCoverageRows][kCoverageColumns] = {};
  for (const View& view : views) {
    for (const cv::Point2f& p : view.corners) {
      // Column 0 to 7: x = 320 in a picture 640 wide gives 320 * 8 / 640 = 4. A corner refined to
      // just outside the picture, or onto x = 640 (column 8), is clamped into the border cell
      // instead of writing outside the array.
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
  // Tested before the corner search, so a full collector costs nothing more per frame.
  if (full()) return Verdict::kEnough;
  // The first kept view sets the size, not the first one offered: a picture without a board leaves
  // it open. One calibration can only hold for one picture size.
  if (!views_.empty() && grey.size() != size_) return Verdict::kOtherSize;
  std::vector<cv::Point2f> corners = findBoardCorners(grey, board_);
  if (corners.empty()) return Verdict::kNoBoard;
  if (distinctOnly_) {
    const double diagonal = std::hypot(grey.cols, grey.rows);
    for (const View& kept : views_) {
      // At 640 x 480 the diagonal is 800 pixels, so the corners must have moved 24 pixels on
      // average. Comparing with all kept views, not just the last, also drops a board that returns
      // to an earlier place.
      if (meanDistance(kept.corners, corners) < kDistinctShare * diagonal) return Verdict::kAlikeToKept;
    }
  }
  size_ = grey.size();
  views_.push_back({label, std::move(corners)});
  return Verdict::kKept;
}

bool calibrateViews(const Board& board, cv::Size size, const std::vector<View>& views, Calibration& out,
                    std::string& error) {
  if (static_cast<int>(views.size()) < kMinViews) {
    error = "the board was found in " + std::to_string(views.size()) + " view(s); at least " +
            std::to_string(kMinViews) + " are needed (15 to 25 are better)";
    return false;
  }
  const std::vector<cv::Point3f> positions = board.cornerPositions();
  // OpenCV wants one list of board points per view; the board is rigid, so each view gets the same
  // list.
  std::vector<std::vector<cv::Point3f>> objectPoints(views.size(), positions);
  std::vector<std::vector<cv::Point2f>> imagePoints;
  for (const View& view : views) imagePoints.push_back(view.corners);
  cv::Mat matrix;
  cv::Mat coefficients;
  std::vector<cv::Mat> rotations;
  std::vector<cv::Mat> translations;
  try {
    out.rms = cv::calibrateCamera(objectPoints, imagePoints, size, matrix, coefficients, rotations, translations,
                                  cv::CALIB_FIX_K3);
  } catch (const cv::Exception&) {
    error =
        "the calibration failed: the views do not determine the camera (show the board tilted, at several distances)";
    return false;
  }
  // Not each failure throws: a degenerate set of views can also end in a result that is not
  // finite.
  if (!std::isfinite(out.rms) || matrix.empty()) {
    error = "the calibration failed: the views do not determine the camera";
    return false;
  }
  out.camera.size = size;
  out.camera.matrix = cv::Matx33d(matrix);
  // Reshaped to a single row first, so the copy does not depend on whether OpenCV returned a row
  // or a column.
  coefficients.reshape(1, 1).copyTo(out.camera.distortion);
  out.worstViewRms = 0.0;
  // Projects the board with each view's own pose and compares it with the corners found. The error
  // is taken per corner, not per coordinate: an offset of (0.3, 0.4) at all corners gives 0.5
  // pixels.
  for (std::size_t i = 0; i < views.size(); ++i) {
    std::vector<cv::Point2f> projected;
    cv::projectPoints(positions, rotations[i], translations[i], matrix, coefficients, projected);
    double sum = 0.0;
    for (std::size_t k = 0; k < projected.size(); ++k) {
      const cv::Point2f d = projected[k] - views[i].corners[k];
      sum += d.x * d.x + d.y * d.y;
    }
    const double rms = std::sqrt(sum / static_cast<double>(projected.size()));
    if (rms > out.worstViewRms) {
      out.worstViewRms = rms;
      out.worstView = views[i].label;
    }
  }
  out.coverage = coverageOf(views, size);
  return true;
}

std::string calibrationYaml(const Calibration& calibration, const Board& board, int views) {
  // With MEMORY nothing is written to disk, and the name serves only to select the YAML format.
  // releaseAndGetString closes the storage and hands over the text, so it has to come last.
  cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  storage << "image_width" << calibration.camera.size.width;
  storage << "image_height" << calibration.camera.size.height;
  storage << "board_width" << board.columns;
  storage << "board_height" << board.rows;
  storage << "square_size" << board.squareMm;
  storage << "nr_of_frames" << views;
  storage << "camera_matrix" << cv::Mat(calibration.camera.matrix);
  storage << "distortion_coefficients" << cv::Mat(calibration.camera.distortion, true);
  storage << "avg_reprojection_error" << calibration.rms;
  return storage.releaseAndGetString();
}

}  // namespace calibrate
