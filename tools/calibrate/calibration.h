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

// Keeps every view in which the whole board is found, for each picture size
// apart. With `distinctOnly` (clips and live cameras, which show the same
// view for many frames) a view is kept only when its corners moved far
// enough from every kept view of its size.
class ViewCollector {
 public:
  enum class Verdict { kKept, kNoBoard, kAlikeToKept };

  ViewCollector(const Board& board, bool distinctOnly) : board_(board), distinctOnly_(distinctOnly) {}

  Verdict offer(const cv::Mat& grey, const std::string& label);

  // The picture size most of the offered pictures have (of equals, the one
  // met first), and what was offered, found and kept at that size.
  cv::Size commonSize() const;
  int offered() const;
  int found() const;
  const std::vector<View>& views() const;
  // Every view kept, at any size.
  int keptInAll() const;
  // The offered pictures of another size than commonSize(), in the order offered.
  std::vector<std::pair<std::string, cv::Size>> otherSizes() const;

 private:
  struct SizeGroup {
    cv::Size size;
    std::vector<std::string> labels;  // every picture offered at this size
    int found = 0;
    std::vector<View> views;
  };
  const SizeGroup* common() const;

  Board board_;
  bool distinctOnly_;
  std::vector<SizeGroup> groups_;
};

// Up to `count` of `views` (all of them when they are no more), chosen so
// that they spread over the picture and over the board's distances and
// tilts: each next one is the view farthest from those already chosen.
std::vector<View> spreadViews(const std::vector<View>& views, const Board& board, cv::Size size, int count);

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
