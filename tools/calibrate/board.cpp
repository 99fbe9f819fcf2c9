#include "tools/calibrate/board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/support/options.h"
#include "tools/support/printable.h"

namespace calibrate {
namespace {

constexpr int kMinCorners = 2;
constexpr int kMaxCorners = 50;
constexpr int kLargestSubPixWindow = 11;

}  // namespace

std::vector<cv::Point3f> Board::cornerPositions() const {
  std::vector<cv::Point3f> points;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      points.emplace_back(static_cast<float>(column * squareMm), static_cast<float>(row * squareMm), 0.0f);
    }
  }
  return points;
}

std::optional<Board> parseBoardSize(const std::string& text) {
  const auto size = tools::parseSize(text);
  if (!size || size->first < kMinCorners || size->second < kMinCorners || size->first > kMaxCorners ||
      size->second > kMaxCorners || size->first == size->second) {
    return std::nullopt;
  }
  Board board;
  board.columns = size->first;
  board.rows = size->second;
  return board;
}

std::vector<cv::Point2f> findBoardCorners(const cv::Mat& grey, const Board& board) {
  std::vector<cv::Point2f> corners;
  if (grey.empty() || grey.type() != CV_8UC1) return corners;
  if (!cv::findChessboardCorners(grey, board.cornerGrid(), corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return {};
  }
  // The refining window stays inside one square: half the closest spacing
  // of two neighbouring corners.
  double closest = 1e9;
  for (int row = 0; row < board.rows; ++row) {
    for (int column = 0; column + 1 < board.columns; ++column) {
      const auto& a = corners[row * board.columns + column];
      closest = std::min(closest, static_cast<double>(cv::norm(a - corners[row * board.columns + column + 1])));
    }
  }
  const int window = std::clamp(static_cast<int>(closest / 2.0) - 1, 1, kLargestSubPixWindow / 2 + 1);
  cv::cornerSubPix(grey, corners, cv::Size(window, window), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 40, 0.001));
  return corners;
}

cv::Mat drawBoard(const Board& board, int pixelsPerSquare) {
  const int squaresAcross = board.columns + 1;
  const int squaresDown = board.rows + 1;
  cv::Mat picture((squaresDown + 2) * pixelsPerSquare, (squaresAcross + 2) * pixelsPerSquare, CV_8UC1,
                  cv::Scalar(255));
  for (int row = 0; row < squaresDown; ++row) {
    for (int column = 0; column < squaresAcross; ++column) {
      if ((row + column) % 2 != 0) continue;
      picture(cv::Rect((column + 1) * pixelsPerSquare, (row + 1) * pixelsPerSquare, pixelsPerSquare,
                       pixelsPerSquare))
          .setTo(cv::Scalar(0));
    }
  }
  return picture;
}

std::string boardPdf(const Board& board) {
  const double square = board.squareMm;
  const int squaresAcross = board.columns + 1;
  const int squaresDown = board.rows + 1;
  const double textSpace = 12.0;
  tools::PdfPage page((squaresAcross + 2) * square, (squaresDown + 2) * square + textSpace);
  for (int row = 0; row < squaresDown; ++row) {
    for (int column = 0; column < squaresAcross; ++column) {
      if ((row + column) % 2 == 0) page.fillRectangle((column + 1) * square, (row + 1) * square, square, square, 0.0);
    }
  }
  char caption[160];
  std::snprintf(caption, sizeof caption,
                "chessboard %dx%d inner corners, squares %.2f mm: print at 100 %% (no fit to page), "
                "then measure a square",
                board.columns, board.rows, square);
  page.text(square, (squaresDown + 2) * square + 4.0, 8.0, caption);
  return page.finish();
}

}  // namespace calibrate
