/*
 * Converts between pattern files, flat grids of values and 16 x 16 images, and compares grids with
 * one another. The file format itself is left to the markers library; the code here turns its
 * faults into messages and checks cells before they are saved. Every function works on its
 * arguments alone, so no order of calls is needed.
 */
#include "tools/printing/pattern_io.h"

#include <cmath>
#include <filesystem>
#include <string>

#include "tools/cli/safe_file.h"

namespace tools {
namespace {

constexpr int kSide = markers::config::kPatternSide;
constexpr int kPlanes = markers::config::kPatternChannels;

// Cells run row by row with the planes of a cell side by side: row 1, column 2, plane 1 is (16 +
// 2) * 3 + 1 = 55.
int cellIndex(int row, int column, int plane) { return (row * kSide + column) * kPlanes + plane; }

}  // namespace

bool readPatternValues(const std::string& path, Orientations& out, std::string& error) {
  markers::PatternFileFault fault = markers::PatternFileFault::kNone;
  if (markers::readPatternGrids(path, out, &fault)) return true;
  error = fault == markers::PatternFileFault::kCannotOpen ? "cannot open pattern file " + path
                                                          : path + " " + markers::describePatternFileFault(fault);
  return false;
}

cv::Mat orientationImage(const markers::PatternGrid& grid) {
  bool grey = true;
  // One cell whose planes differ makes the whole image colour, so the search stops there.
  for (int cell = 0; cell < markers::config::kPatternCells && grey; ++cell) {
    grey = grid[cell * kPlanes] == grid[cell * kPlanes + 1] && grid[cell * kPlanes] == grid[cell * kPlanes + 2];
  }
  cv::Mat image(kSide, kSide, grey ? CV_8UC1 : CV_8UC3);
  for (int row = 0; row < kSide; ++row) {
    for (int column = 0; column < kSide; ++column) {
      if (grey) {
        image.at<std::uint8_t>(row, column) = grid[cellIndex(row, column, 0)];
      } else {
        auto& pixel = image.at<cv::Vec3b>(row, column);
        for (int plane = 0; plane < kPlanes; ++plane) pixel[plane] = grid[cellIndex(row, column, plane)];
      }
    }
  }
  return image;
}

bool areTurnsOfOneAnother(const Orientations& orientations) {
  for (int h = 0; h + 1 < markers::config::kOrientations; ++h) {
    for (int row = 0; row < kSide; ++row) {
      for (int column = 0; column < kSide; ++column) {
        for (int plane = 0; plane < kPlanes; ++plane) {
          // Cell (0, 0) of the next grid must equal cell (0, 15) of this one. The step from the
          // last grid back to the first needs no check, as four quarter turns lead back to the
          // start.
          if (orientations[h + 1][cellIndex(row, column, plane)] !=
              orientations[h][cellIndex(column, kSide - 1 - row, plane)]) {
            return false;
          }
        }
      }
    }
  }
  return true;
}

double patternCorrelation(const markers::PatternGrid& a, const markers::PatternGrid& b) {
  double meanA = 0.0;
  double meanB = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    meanA += 255 - a[i];
    meanB += 255 - b[i];
  }
  meanA /= a.size();
  meanB /= b.size();
  double dot = 0.0;
  double normA = 0.0;
  double normB = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Removing the mean cancels a brightness offset, and dividing by the norms below cancels
    // contrast.
    const double x = 255 - a[i] - meanA;
    const double y = 255 - b[i] - meanB;
    dot += x * y;
    normA += x * x;
    normB += y * y;
  }
  // Without this a uniform grid, whose deviations are all zero, would give 0 / 0.
  if (normA == 0.0 || normB == 0.0) return 1.0;  // a uniform pattern matches anything
  return dot / std::sqrt(normA * normB);
}

bool writePatternFromCells(const std::string& path, const cv::Mat& cells, std::string& error) {
  if (cells.rows != kSide || cells.cols != kSide || (cells.type() != CV_8UC1 && cells.type() != CV_8UC3)) {
    error = "pattern cells must be 16 x 16 bytes of 1 or 3 channels";
    return false;
  }
  // makeOrientations receives a bare pointer and no row stride, so a view into a larger picture
  // must first be copied to close the gaps between its rows.
  const cv::Mat packed = cells.isContinuous() ? cells : cells.clone();
  Orientations orientations{};
  if (!markers::makeOrientations(packed.ptr<std::uint8_t>(), packed.channels(), orientations)) {
    error = "cannot make the four orientations";
    return false;
  }
  return writeThroughTemporary(
      path,
      [&](const std::filesystem::path& temporary) { return markers::savePattern(temporary.string(), orientations); },
      error);
}

}  // namespace tools
