/*
 * Turns one Board description into its several forms: ideal corner positions in millimetres,
 * corners found in a picture, a raster drawing and a PDF page. cornerPositions() is the shared
 * base: circle grids take their centres and page extent from it, and its row-by-row order has to
 * agree with that of findBoardCorners(), since calibration pairs the two by index. Chessboards are
 * drawn straight from counted squares instead. printedSize() repeats the page sums of the drawing
 * and the PDF, so a changed margin has to reach all three.
 */
#include "tools/calibrate/board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "tools/cli/options.h"
#include "tools/printing/printable.h"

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
      // An asymmetric row steps by two squares and odd rows start one square in: at 20 mm, row 0
      // has x = 0, 40, 80 and row 1 has x = 20, 60, 100.
      const double x = kind == BoardKind::kAsymmetricCircles ? (2 * column + row % 2) * squareMm : column * squareMm;
      points.emplace_back(static_cast<float>(x), static_cast<float>(row * squareMm), 0.0f);
    }
  }
  return points;
}

std::optional<BoardKind> parseBoardKind(const std::string& text) {
  // Comparing with boardKindName() keeps one spelling for reading and printing; a new kind has to
  // be added to this list as well as to the switch.
  for (const BoardKind kind : {BoardKind::kChessboard, BoardKind::kCircles, BoardKind::kAsymmetricCircles}) {
    if (text == boardKindName(kind)) return kind;
  }
  return std::nullopt;
}

const char* boardKindName(BoardKind kind) {
  switch (kind) {
    case BoardKind::kChessboard: return "chessboard";
    case BoardKind::kCircles: return "circles";
    case BoardKind::kAsymmetricCircles: return "asymmetric-circles";
  }
  return "";
}

std::optional<Board> parseBoardSize(const std::string& text) {
  const auto size = tools::parseSize(text);
  if (!size || size->first < kMinCorners || size->second < kMinCorners || size->first > kMaxCorners ||
      size->second > kMaxCorners || size->first == size->second) {
    return std::nullopt;
  }
  // Just the two counts are set here; kind and squareMm keep their defaults, so a caller fills
  // them in afterwards.
  Board board;
  board.columns = size->first;
  board.rows = size->second;
  return board;
}

std::vector<cv::Point2f> findBoardCorners(const cv::Mat& grey, const Board& board) {
  std::vector<cv::Point2f> corners;
  if (grey.empty() || grey.type() != CV_8UC1) return corners;
  if (board.kind != BoardKind::kChessboard) {
    const int flags = board.kind == BoardKind::kCircles ? cv::CALIB_CB_SYMMETRIC_GRID : cv::CALIB_CB_ASYMMETRIC_GRID;
    // An exception from OpenCV gives the same empty result as a board not seen, so one odd picture
    // does not end a whole run.
    try {
      if (!cv::findCirclesGrid(grey, board.cornerGrid(), corners, flags)) return {};
    } catch (const cv::Exception&) {
      return {};
    }
    return corners;
  }
  if (!cv::findChessboardCorners(grey, board.cornerGrid(), corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    // A failed search can leave some corners in the vector; callers take a non-empty result for a
    // whole board, so it is dropped.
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
  // cornerSubPix() takes half the window's side. A spacing of 10 px gives 10 / 2 - 1 = 4, a 9 x 9
  // window; 30 px gives 14, held to 6; 3 px gives 0, raised to 1.
  const int window = std::clamp(static_cast<int>(closest / 2.0) - 1, 1, kLargestSubPixWindow / 2 + 1);
  cv::cornerSubPix(grey, corners, cv::Size(window, window), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 40, 0.001));
  return corners;
}

namespace {

// Circles' radius as a share of their spacing.
constexpr double kCircleRadius = 0.3;

// The page of a circle grid in spacings: the centres' extent and a margin.
cv::Size2d circlePage(const Board& board) {
  double right = 0.0;
  double bottom = 0.0;
  // The positions start at 0, so their maxima are the extent. Circles of 9x6 at 20 mm reach 160
  // and 100 mm, which makes 8 + 2 by 5 + 2 spacings.
  for (const cv::Point3f& p : board.cornerPositions()) {
    right = std::max(right, static_cast<double>(p.x));
    bottom = std::max(bottom, static_cast<double>(p.y));
  }
  return {right / board.squareMm + 2.0, bottom / board.squareMm + 2.0};
}

}  // namespace

cv::Mat drawBoard(const Board& board, int pixelsPerSquare) {
  if (board.kind != BoardKind::kChessboard) {
    const cv::Size2d page = circlePage(board);
    cv::Mat picture(cvRound(page.height * pixelsPerSquare), cvRound(page.width * pixelsPerSquare), CV_8UC1,
                    cv::Scalar(255));
    // Four fractional bits: cv::circle() then reads centre and radius in sixteenths of a pixel,
    // hence the factors of 16 below. The two have to change together.
    constexpr int kShift = 4;
    for (const cv::Point3f& p : board.cornerPositions()) {
      const double x = (p.x / board.squareMm + 1.0) * pixelsPerSquare;
      const double y = (p.y / board.squareMm + 1.0) * pixelsPerSquare;
      cv::circle(picture, cv::Point(cvRound(x * 16), cvRound(y * 16)), cvRound(kCircleRadius * pixelsPerSquare * 16),
                 cv::Scalar(0), cv::FILLED, cv::LINE_AA, kShift);
    }
    return picture;
  }
  const int squaresAcross = board.columns + 1;
  const int squaresDown = board.rows + 1;
  // The extra 2 is the margin: 9x6 corners at 100 pixels make 10 x 7 squares in a picture of 1200
  // x 900.
  cv::Mat picture((squaresDown + 2) * pixelsPerSquare, (squaresAcross + 2) * pixelsPerSquare, CV_8UC1, cv::Scalar(255));
  for (int row = 0; row < squaresDown; ++row) {
    for (int column = 0; column < squaresAcross; ++column) {
      // Even sums are black, which starts the pattern with a black square at the top left;
      // boardPdf() uses the same test.
      if ((row + column) % 2 != 0) continue;
      picture(cv::Rect((column + 1) * pixelsPerSquare, (row + 1) * pixelsPerSquare, pixelsPerSquare, pixelsPerSquare))
          .setTo(cv::Scalar(0));
    }
  }
  return picture;
}

namespace {

constexpr double kCaptionSpace = 12.0;  // mm below the board

// The board's extent in squares (spacings), margin included.
cv::Size2d boardInSquares(const Board& board) {
  if (board.kind != BoardKind::kChessboard) return circlePage(board);
  // One square more than the corners, and two of margin: 9x6 gives 12 x 9.
  return {board.columns + 3.0, board.rows + 3.0};
}

}  // namespace

cv::Size2d printedSize(const Board& board, bool withCaption) {
  const cv::Size2d squares = boardInSquares(board);
  return {squares.width * board.squareMm, squares.height * board.squareMm + (withCaption ? kCaptionSpace : 0.0)};
}

std::string boardPdf(const Board& board) {
  const double square = board.squareMm;
  const double textSpace = kCaptionSpace;
  char caption[200];
  if (board.kind != BoardKind::kChessboard) {
    const cv::Size2d page = circlePage(board);
    tools::PdfPage pdf(page.width * square, page.height * square + textSpace);
    for (const cv::Point3f& p : board.cornerPositions()) {
      // The positions are already in millimetres, so adding one square is enough to step over the
      // margin.
      pdf.fillCircle(p.x + square, p.y + square, kCircleRadius * square, 0.0);
    }
    std::snprintf(caption, sizeof caption,
                  "%s grid %dx%d, spacing %.2f mm: print at 100 %% (no fit to page), then measure",
                  boardKindName(board.kind), board.columns, board.rows, square);
    // The caption starts 4 mm below the board's margin, within the strip that kCaptionSpace adds
    // to the page.
    pdf.text(square, page.height * square + 4.0, 8.0, caption);
    return pdf.finish();
  }
  const int squaresAcross = board.columns + 1;
  const int squaresDown = board.rows + 1;
  tools::PdfPage page((squaresAcross + 2) * square, (squaresDown + 2) * square + textSpace);
  for (int row = 0; row < squaresDown; ++row) {
    for (int column = 0; column < squaresAcross; ++column) {
      if ((row + column) % 2 == 0) page.fillRectangle((column + 1) * square, (row + 1) * square, square, square, 0.0);
    }
  }
  std::snprintf(caption, sizeof caption,
                "chessboard %dx%d inner corners, squares %.2f mm: print at 100 %% (no fit to page), "
                "then measure a square",
                board.columns, board.rows, square);
  page.text(square, (squaresDown + 2) * square + 4.0, 8.0, caption);
  return page.finish();
}

}  // namespace calibrate
