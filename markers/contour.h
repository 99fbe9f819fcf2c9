// Marker candidates (arDetectMarker2): regions of the right size away from
// the image margin, their clockwise contours and four vertices, with
// overlapping candidates removed.
#pragma once

#include <vector>

#include "markers/config.h"
#include "markers/labeling.h"

namespace markers {

struct ContourPoint {
  int x = 0;
  int y = 0;
};

struct Candidate {
  int area = 0;
  double pos[2] = {};  // region centroid, observed pixels
  // Closed contour P_0 .. P_N with P_N = P_0; P_0 is the point farthest
  // from the region's first pixel. Its capacity is kept across detections.
  std::vector<ContourPoint> contour;
  int vertex[5] = {};  // contour indices of the corners, vertex[4] = N
};

// Room for as many candidates as a detection keeps (made at set-up).
using CandidateList = std::vector<Candidate>;

// Traces the contour of region `region` (final label, 1-based) clockwise from
// its first raster pixel and rotates it to start at its farthest point.
// Returns false when the region cannot be traced or its contour is too long.
bool traceContour(const Labeler& labels, int region, std::vector<ContourPoint>& contour);

// Selects up to out.size() candidates of 500 to `maxArea` pixels in
// final-label order into `out` and returns their count.
int selectCandidates(const Labeler& labels, int width, int height, CandidateList& out,
                     int maxArea = config::kMaxRegionArea);

// Zeroes the smaller of every pair of candidates whose centroids lie closer
// than a quarter of the larger area (squared distance), then removes every
// zeroed one, keeping the order. Returns the new count.
int removeOverlaps(CandidateList& candidates, int count);

}  // namespace markers
