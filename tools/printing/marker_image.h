// Printable marker pictures and the pattern cells read back from pictures.
//
// A marker is a black square whose border is a quarter of its side on each
// edge; the pattern fills the central half, 16 x 16 cells, row 0 at the top.
#pragma once

#include <string>

#include <opencv2/core/mat.hpp>

namespace tools {

// Cells per side of a whole marker: 16 pattern cells plus 8 border cells on
// each edge. A marker side that is a multiple of this draws every cell with
// whole pixels, so the picture reads back to exactly the same cells.
inline constexpr int kMarkerCells = 32;

// The marker for 16 x 16 `cells` (CV_8UC1 or CV_8UC3) with a black square of
// `side` pixels (a multiple of kMarkerCells) inside a white margin of
// `margin` pixels on each edge. Empty for bad arguments.
cv::Mat drawMarker(const cv::Mat& cells, int side, int margin);

enum class PictureKind {
  kMarker,  // the whole marker: black border, optionally inside a light margin
  kInner,   // the pattern alone, filling the picture
};

// The 16 x 16 pattern cells shown by a picture: grey CV_8UC1, or CV_8UC3
// when `keepColour` and the picture has colour. For kMarker the black square
// is found as the extent of the dark pixels of a straight, upright picture
// (a drawing, a scan, a screenshot); failing that, as the largest dark
// four-cornered outline of a photograph, outer or nested, that has a
// marker's border, straightened (the picture's top is taken as the marker's
// top). False with `error` on
// refusal.
bool cellsFromPicture(const cv::Mat& picture, PictureKind kind, bool keepColour, cv::Mat& cells, std::string& error);

}  // namespace tools
