// Pattern files as pictures: the raw values of a file, the 16 x 16 cells of
// one orientation as an image, and a pattern file written from such cells.
#pragma once

#include <array>
#include <string>

#include <opencv2/core/mat.hpp>

#include "markers/config.h"
#include "markers/pattern_file.h"

namespace tools {

using Orientations = std::array<markers::PatternGrid, markers::config::kOrientations>;

// The 3072 values of a pattern file as four grids (element (row * 16 +
// column) * 3 + plane), read as the tracker reads them and clamped to
// 0..255. False, with `error` saying why, for a file the tracker refuses:
// not a regular file, cannot be opened, too large, fewer than 3072
// integers, a non-numeric value or one beyond +-10000.
bool readPatternValues(const std::string& path, Orientations& out, std::string& error);

// One orientation as a 16 x 16 image: CV_8UC1 when the three planes agree
// in every cell, else CV_8UC3 with plane k in channel k.
cv::Mat orientationImage(const markers::PatternGrid& grid);

// True when every orientation is the one before it turned a corner clockwise
// (T(h+1)[r][c] = T(h)[c][15 - r]), as files made from one picture are.
bool areTurnsOfOneAnother(const Orientations& orientations);

// Normalised correlation of two grids as the tracker scores a match (values
// inverted, mean removed): 1 for equal patterns, -1 for inverse ones; 1 when
// either is uniform, since a uniform pattern matches anything.
double patternCorrelation(const markers::PatternGrid& a, const markers::PatternGrid& b);

// Writes a pattern file from 16 x 16 cells (CV_8UC1 grey, or CV_8UC3 whose
// channel k becomes plane k) as orientation 0 and its three turns; `path`
// is replaced only once the whole file is written.
bool writePatternFromCells(const std::string& path, const cv::Mat& cells, std::string& error);

}  // namespace tools
