// Views of a chessboard through a known OpenCV camera, rendered by the test
// itself: what a user's calibration pictures would be, with the truth known.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace tools_test {

struct KnownLens {
  cv::Size size{640, 480};
  cv::Matx33d matrix{600.0, 0.0, 322.5, 0.0, 603.0, 236.5, 0.0, 0.0, 1.0};
  std::vector<double> distortion{-0.15, 0.03, 0.0008, -0.0005, 0.0};
};

struct ChessboardSpec {
  int columns = 9;  // inner corners, or circles
  int rows = 6;
  double square = 25.0;  // mm: a square's side, or the circles' spacing
  // OpenCV's asymmetric circle grid instead of a chessboard: rows of
  // `columns` circles 2 x `square` apart, every other row shifted by `square`.
  bool asymmetricCircles = false;

  // The largest x and y of a corner or circle centre.
  double right() const { return (asymmetricCircles ? 2 * (columns - 1) + 1 : columns - 1) * square; }
  double bottom() const { return (rows - 1) * square; }
  // The printed paper around them: one square (spacing) more on each side.
  cv::Rect2d paper() const {
    const double margin = asymmetricCircles ? square : 2 * square;
    return {-margin, -margin, right() + 2 * margin, bottom() + 2 * margin};
  }
};

class ChessboardRenderer {
 public:
  // Traces every pixel's four sub-pixel samples back through the lens once;
  // each view then only intersects those rays with the board's plane.
  explicit ChessboardRenderer(const KnownLens& lens) : lens_(lens) {
    std::vector<cv::Point2d> samples;
    for (int y = 0; y < lens.size.height; ++y) {
      for (int x = 0; x < lens.size.width; ++x) {
        for (const double dy : {-0.25, 0.25}) {
          for (const double dx : {-0.25, 0.25}) samples.emplace_back(x + dx, y + dy);
        }
      }
    }
    cv::undistortPoints(samples, rays_, cv::Mat(lens.matrix), cv::Mat(lens.distortion), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-9));
  }

  // The board (corner (0, 0) at the origin, inner corners at multiples of
  // the square, a white margin of one square around the outer squares) seen
  // with rotation `rvec` and translation `tvec` (mm), on a grey ground.
  cv::Mat render(const ChessboardSpec& board, const cv::Vec3d& rvec, const cv::Vec3d& tvec) const {
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    const cv::Matx33d plane(rotation(0, 0), rotation(0, 1), tvec[0], rotation(1, 0), rotation(1, 1), tvec[1],
                            rotation(2, 0), rotation(2, 1), tvec[2]);
    const cv::Matx33d toBoard = plane.inv();
    cv::Mat picture(lens_.size, CV_8UC1);
    std::size_t k = 0;
    for (int y = 0; y < lens_.size.height; ++y) {
      for (int x = 0; x < lens_.size.width; ++x) {
        double sum = 0.0;
        for (int s = 0; s < 4; ++s, ++k) {
          const cv::Vec3d p = toBoard * cv::Vec3d(rays_[k].x, rays_[k].y, 1.0);
          sum += shade(board, p[0] / p[2], p[1] / p[2]);
        }
        picture.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(std::lround(sum / 4.0));
      }
    }
    return picture;
  }

  // True when the board's white margin lies wholly inside the picture.
  bool wholeBoardInside(const ChessboardSpec& board, const cv::Vec3d& rvec, const cv::Vec3d& tvec) const {
    const cv::Rect2d paper = board.paper();
    const std::vector<cv::Point3d> outline = {{paper.x, paper.y, 0},
                                              {paper.x + paper.width, paper.y, 0},
                                              {paper.x + paper.width, paper.y + paper.height, 0},
                                              {paper.x, paper.y + paper.height, 0}};
    std::vector<cv::Point2d> image;
    cv::projectPoints(outline, rvec, tvec, cv::Mat(lens_.matrix), cv::Mat(lens_.distortion), image);
    return std::all_of(image.begin(), image.end(), [&](const cv::Point2d& p) {
      return p.x > 2 && p.y > 2 && p.x < lens_.size.width - 3 && p.y < lens_.size.height - 3;
    });
  }

  // Poses that together cover the picture, tilted in turn about both axes.
  static std::vector<std::pair<cv::Vec3d, cv::Vec3d>> poses(const ChessboardSpec& board, int count) {
    std::vector<std::pair<cv::Vec3d, cv::Vec3d>> list;
    const double cx = board.right() / 2.0;
    const double cy = board.bottom() / 2.0;
    for (int i = 0; i < count; ++i) {
      const double a = 2.0 * 3.14159265358979 * i / count;
      const cv::Vec3d rvec(0.6 * std::sin(a), 0.6 * std::cos(1.3 * a), 0.15 * std::sin(2.0 * a));
      cv::Matx33d rotation;
      cv::Rodrigues(rvec, rotation);
      // The board's centre off the axis, on a ring around the middle and,
      // farther away, towards the picture's edges and corners.
      const bool outer = i % 2 == 1;
      const double distance = outer ? 820.0 : 600.0 + 70.0 * std::cos(3.0 * a);
      const double reach = outer ? 1.6 : 1.0;
      const cv::Vec3d centre(0.2 * reach * std::cos(a) * distance, 0.14 * reach * std::sin(a) * distance, distance);
      const cv::Vec3d tvec = centre - rotation * cv::Vec3d(cx, cy, 0.0);
      list.emplace_back(rvec, tvec);
    }
    return list;
  }

 private:
  static double shade(const ChessboardSpec& board, double x, double y) {
    const double s = board.square;
    if (!board.paper().contains({x, y})) return 110.0;
    if (board.asymmetricCircles) {
      // Dark discs of 0.3 spacings about the nearest centres of the two rows around.
      const long nearRow = static_cast<long>(std::floor(y / s));
      for (long row = std::max(0L, nearRow); row <= std::min<long>(board.rows - 1, nearRow + 1); ++row) {
        const long column = std::lround((x / s - row % 2) / 2.0);
        if (column < 0 || column >= board.columns) continue;
        if (std::hypot(x - (2 * column + row % 2) * s, y - row * s) < 0.3 * s) return 20.0;
      }
      return 235.0;
    }
    if (x < -s || y < -s || x >= board.columns * s || y >= board.rows * s) return 235.0;  // margin
    const long column = static_cast<long>(std::floor(x / s)) + 1;
    const long row = static_cast<long>(std::floor(y / s)) + 1;
    return (column + row) % 2 == 0 ? 20.0 : 235.0;
  }

  KnownLens lens_;
  std::vector<cv::Point2d> rays_;
};

}  // namespace tools_test
