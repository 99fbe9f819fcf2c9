// The printed calibration board: a chessboard of `columns` x `rows` inner
// corners (squares one more each way) with squares `squareMm` wide, or
// OpenCV's grid of dark circles, symmetric (`columns` x `rows` circles
// `squareMm` apart) or asymmetric (rows of `columns` circles 2 x `squareMm`
// apart, every other row shifted by `squareMm`, rows `squareMm` apart).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace calibrate {

enum class BoardKind { kChessboard, kCircles, kAsymmetricCircles };

struct Board {
  BoardKind kind = BoardKind::kChessboard;
  int columns = 9;  // inner corners (circles) along a row
  int rows = 6;     // inner corners (circles) along a column
  // Side of one square, the circles' spacing: the default board of 12 x 9
  // squares of 20 mm (240 x 180 mm) prints on A4 and on Letter.
  double squareMm = 20;

  cv::Size cornerGrid() const { return {columns, rows}; }
  // The inner corners (circle centres) on the board's plane (z = 0),
  // millimetres, in the order OpenCV's finders report them.
  std::vector<cv::Point3f> cornerPositions() const;
};

// "9x6" -> columns 9, rows 6; both from 2 to 50 and not equal, so that the
// board's turn is unambiguous.
std::optional<Board> parseBoardSize(const std::string& text);
// "chessboard", "circles" or "asymmetric-circles".
std::optional<BoardKind> parseBoardKind(const std::string& text);
const char* boardKindName(BoardKind kind);

// The board's inner corners (refined to a fraction of a pixel) or circle
// centres in a grey picture; empty when the whole board is not seen.
std::vector<cv::Point2f> findBoardCorners(const cv::Mat& grey, const Board& board);

// The board drawn at `pixelsPerSquare`, with a white margin of one square
// (spacing) on every side (grey CV_8UC1).
cv::Mat drawBoard(const Board& board, int pixelsPerSquare);

// A PDF page with the board at true size and its dimensions written below it.
std::string boardPdf(const Board& board);

// The size of the printed board in millimetres: the PDF's page (`withCaption`)
// or the picture's.
cv::Size2d printedSize(const Board& board, bool withCaption);

}  // namespace calibrate
