// The printed calibration board: a chessboard of `columns` x `rows` inner
// corners (squares one more each way) with squares `squareMm` wide.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace calibrate {

struct Board {
  int columns = 9;       // inner corners along a row
  int rows = 6;          // inner corners along a column
  double squareMm = 25;  // side of one square

  cv::Size cornerGrid() const { return {columns, rows}; }
  // The inner corners on the board's plane (z = 0), millimetres, in the
  // order findChessboardCorners reports them.
  std::vector<cv::Point3f> cornerPositions() const;
};

// "9x6" -> columns 9, rows 6; both from 2 to 50 and not equal, so that the
// board's turn is unambiguous.
std::optional<Board> parseBoardSize(const std::string& text);

// The board's inner corners in a grey picture, refined to a fraction of a
// pixel; empty when the whole board is not seen.
std::vector<cv::Point2f> findBoardCorners(const cv::Mat& grey, const Board& board);

// The board drawn at `pixelsPerSquare`, with a white margin of one square
// on every side (grey CV_8UC1).
cv::Mat drawBoard(const Board& board, int pixelsPerSquare);

// A PDF page with the board at true size and its dimensions written below it.
std::string boardPdf(const Board& board);

}  // namespace calibrate
