// From views of the board to a calibrated camera: which views are kept,
// OpenCV's calibration over them, and how well they cover the picture.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "tools/calibrate/board.h"
#include "tools/camera_files/lens_fit.h"

namespace calibrate {

struct View {
  std::string label;
  std::vector<cv::Point2f> corners;
};

// Keeps the views in which the whole board is found. With `distinctOnly`
// (clips and live cameras, which show the same view for many frames) a view
// is kept only when its corners moved far enough from every kept view.
class ViewCollector {
 public:
  enum class Verdict { kKept, kNoBoard, kOtherSize, kAlikeToKept, kEnough };

  ViewCollector(const Board& board, bool distinctOnly, int maxViews)
      : board_(board), distinctOnly_(distinctOnly), maxViews_(maxViews) {}

  Verdict offer(const cv::Mat& grey, const std::string& label);
  bool full() const { return static_cast<int>(views_.size()) >= maxViews_; }
  const std::vector<View>& views() const { return views_; }
  cv::Size pictureSize() const { return size_; }

 private:
  Board board_;
  bool distinctOnly_;
  int maxViews_;
  cv::Size size_;
  std::vector<View> views_;
};

struct Calibration {
  tools::OpenCvCamera camera;
  double rms = 0.0;  // reprojection error over all corners, pixels
  double worstViewRms = 0.0;
  std::string worstView;
  double coverage = 0.0;  // share of the picture's cells (8 x 6) holding a corner
};

inline constexpr int kMinViews = 5;

// OpenCV's calibration (k1, k2, p1, p2; k3 held at 0, which few views cannot
// determine). False with `error` for fewer than kMinViews views or a
// calibration that fails.
bool calibrateViews(const Board& board, cv::Size size, const std::vector<View>& views, Calibration& out,
                    std::string& error);

// The calibration as OpenCV's FileStorage YAML (the keys of OpenCV's own
// calibration sample: image_width, image_height, camera_matrix,
// distortion_coefficients, avg_reprojection_error, ...).
std::string calibrationYaml(const Calibration& calibration, const Board& board, int views);

}  // namespace calibrate
