// The four corners of a closed contour (arGetContour's vertex search): the
// recursive split at the point farthest from a chord.
#pragma once

#include <vector>

#include "markers/contour.h"

namespace markers {

// Finds the vertex indices (0, i1, i2, i3, N) of contour P_0 .. P_N of a
// region of `area` pixels. Returns false unless exactly four corners stand out.
bool findVertices(const std::vector<ContourPoint>& contour, int area, int vertex[5]);

}  // namespace markers
