/*
 * Lays out a flat board file as a single PDF page in millimetres. A first pass over the entries
 * checks that the markers are flat, finds their outer bounds and loads their patterns; the page
 * can be created after that because its size depends on all of them. A second pass draws each
 * marker, taking points from the marker's plane through the board's plane to the page. The output
 * arguments are filled towards the end, so a refusal leaves the PDF string untouched.
 */
#include "tools/printing/board_sheet.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include <opencv2/core.hpp>

#include "markers/board_file.h"
#include "tools/printing/pattern_io.h"
#include "tools/printing/printable.h"

namespace tools {
namespace {

// Corners in the board plane closer to z = 0 than this count as on it, mm.
constexpr double kFlatTolerance = 1e-6;
constexpr double kCaptionMm = 14.0;

struct Placed {
  markers::BoardEntry entry;
  cv::Mat cells;  // orientation 0, grey or BGR
};

// Marker point (x, y) in the board plane.
void toBoard(const markers::BoardEntry& e, double x, double y, double out[2]) {
  // Marker points have z = 0, so the transform's third column drops out. The third row is not
  // needed because the board has been checked to be flat.
  out[0] = e.transform[0][0] * x + e.transform[0][1] * y + e.transform[0][3];
  out[1] = e.transform[1][0] * x + e.transform[1][1] * y + e.transform[1][3];
}

}  // namespace

bool boardSheetPdf(const std::string& boardPath, double marginMm, std::string& pdf, double& widthMm, double& heightMm,
                   std::string& error) {
  const markers::BoardFileReading reading = markers::readBoardFile(boardPath);
  if (reading.fault != markers::BoardFileFault::kNone) {
    error = "the board file " + boardPath + " " + markers::describeBoardFileFault(reading.fault);
    return false;
  }
  std::vector<Placed> placed;
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (const markers::BoardFileEntry& read : reading.entries) {
    for (const auto& p : read.entry.points) {
      if (std::fabs(p[2]) > kFlatTolerance) {
        error = "the board's markers do not lie in one plane (z = 0): a folded board cannot be printed on one sheet";
        return false;
      }
      minX = std::min(minX, p[0]), maxX = std::max(maxX, p[0]);
      minY = std::min(minY, p[1]), maxY = std::max(maxY, p[1]);
    }
    Orientations values{};
    bool found = false;
    for (const std::string& candidate : markers::patternPathCandidates(boardPath, read.pattern)) {
      std::string ignored;
      // The first candidate that can be read wins. The reasons for the others are dropped, and the
      // message below names the pattern as the board file writes it.
      if ((found = readPatternValues(candidate, values, ignored))) break;
    }
    if (!found) {
      error = "the board file names a pattern file that cannot be read: " + read.pattern;
      return false;
    }
    placed.push_back({read.entry, orientationImage(values[0])});
  }
  // Corners from -40 to 40 mm both ways with a 20 mm margin give a page of 120 by 134 mm, the last
  // 14 for the caption.
  widthMm = maxX - minX + 2.0 * marginMm;
  heightMm = maxY - minY + 2.0 * marginMm + kCaptionMm;
  PdfPage page(widthMm, heightMm);
  // Board x to the right, y up; the page's y runs down.
  const auto onPage = [&](const double board[2], double out[2]) {
    out[0] = board[0] - minX + marginMm;
    // With those numbers board y = 40 lands 20 mm below the page's top and y = -40 lands at 100.
    out[1] = maxY - board[1] + marginMm;
  };
  for (const Placed& p : placed) {
    const markers::BoardEntry& e = p.entry;
    double square[4][2];
    // The corners are already in the board plane, so they skip toBoard. The square is filled
    // before the cells, which are painted over it.
    for (int k = 0; k < 4; ++k) onPage(e.points[k], square[k]);
    page.fillQuad(square, 0.0, 0.0, 0.0);
    // The pattern fills the middle half: row 0 along the marker's +y edge,
    // column 0 at its -x edge.
    const double cell = e.width / 2.0 / p.cells.cols;
    // These are in the marker's own plane, before its turn. A width of 80 puts the pattern's edges
    // 20 mm either side of the centre, and 16 columns make cells of 2.5 mm.
    const double left = e.centre[0] - e.width / 4.0, top = e.centre[1] + e.width / 4.0;
    for (int row = 0; row < p.cells.rows; ++row) {
      for (int column = 0; column < p.cells.cols; ++column) {
        cv::Vec3b bgr = p.cells.channels() == 1 ? cv::Vec3b::all(p.cells.at<std::uint8_t>(row, column))
                                                : p.cells.at<cv::Vec3b>(row, column);
        // A hair larger than the cell, so that no seam shows between cells.
        const double x0 = left + column * cell - 0.005, x1 = left + (column + 1) * cell + 0.005;
        // y0 is the upper edge, since y runs up here, so growing the cell means adding at the top
        // and subtracting at the bottom.
        const double y0 = top - row * cell + 0.005, y1 = top - (row + 1) * cell - 0.005;
        const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        double quad[4][2];
        // Each corner is transformed by itself because a turned marker's cells are not parallel to
        // the page's edges.
        for (int k = 0; k < 4; ++k) {
          double board[2];
          toBoard(e, corners[k][0], corners[k][1], board);
          onPage(board, quad[k]);
        }
        page.fillQuad(quad, bgr[2] / 255.0, bgr[1] / 255.0, bgr[0] / 255.0);
      }
    }
  }
  const std::string name = std::filesystem::path(boardPath).filename().string();
  char caption[256];
  std::snprintf(caption, sizeof caption, "%s: %zu markers, %.1f x %.1f mm from the outer corners", name.c_str(),
                placed.size(), maxX - minX, maxY - minY);
  page.text(marginMm, heightMm - kCaptionMm + 5.0, 8.0, caption);
  page.text(marginMm, heightMm - kCaptionMm + 10.0, 8.0, "print at 100 % (no fit to page)");
  pdf = page.finish();
  return true;
}

}  // namespace tools
