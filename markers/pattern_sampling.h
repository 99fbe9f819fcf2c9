// The pattern inside a candidate square (arGetPatt): the central half of
// the square, sampled through the homography of its four contour corners
// into 16 x 16 cells.
#pragma once

#include <cstdint>

#include "markers/contour.h"
#include "markers/pattern_file.h"

namespace markers {

// Samples the grey image (width x height bytes, rows packed) inside the
// quadrilateral `corners` (observed contour points, clockwise from the
// corner of the pattern's first row and column) into `out`. Returns false
// when the corners give no usable homography.
bool samplePattern(const std::uint8_t* image, int width, int height, const ContourPoint (&corners)[4],
                   PatternGrid& out);

}  // namespace markers
