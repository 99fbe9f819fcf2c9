// Sub-pixel corners of a detected square (refined mode). The detector's
// contour runs through the centres of the border pixels, so its corners lie
// about a pixel inside the true ones; here each side's edge is located on
// intensity profiles across it in the grey image, the side is fitted as a
// straight line in ideal (undistorted) coordinates, and the corners are
// where consecutive lines meet.
#pragma once

#include <vector>

#include "markers/grey_image.h"

namespace markers {

class CornerRefiner {
 public:
  // Refines the side lines and corners of one square (ideal image pixels,
  // numbered as the detector numbers them: line i runs from corner i to
  // corner i + 1) found in `grey`, with the lens model `dist`. A side
  // without enough usable profiles (too short, too faint, cut by the image
  // edge) keeps its line. Returns false, with both arrays unchanged, when
  // no corner could be formed or one moved implausibly far. Keeps scratch
  // buffers, so repeated calls do not allocate.
  bool refine(const GreyImage& grey, const double dist[4], double lines[4][3], double corners[4][2]);

 private:
  // One pass over side `side` of the square `corners`: its line through
  // the edge points found, or false.
  bool refineSide(const GreyImage& grey, const double dist[4], const double corners[4][2], int side,
                  double line[3]);
  std::vector<double> points_;     // ideal x, y of one side's edge points
  std::vector<double> residuals_;  // their distances from the first fit
  std::vector<double> sorted_;     // the same, partly sorted for the median
};

// The grey value at a fractional position (pixel centres at integer
// coordinates), bilinear; false outside the square spanned by the centres.
bool sampleBilinear(const GreyImage& grey, double x, double y, double& value);

// Where an edge crosses a profile of grey values taken `step` apart, as an
// offset from the profile's middle: the profile normalised between its two
// ends, integrated (the edge's position is where a perfect step with the
// same area would be). Exact for any blur that is symmetric about the edge.
// False when the two ends differ by less than `minContrast` or the edge
// falls outside the profile.
bool locateEdge(const double* values, int count, double step, double minContrast, double& offset);

}  // namespace markers
