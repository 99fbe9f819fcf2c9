// Connected dark regions of a grey image (arLabeling): 8-connected pixels at
// or below a threshold, numbered in raster order of their first pixel, with
// their statistics and a label image for the contour tracer.
#pragma once

#include <cstdint>
#include <vector>

namespace markers {

struct RegionStats {
  int area = 0;                // pixels
  std::int64_t sumX = 0;       // sum of the pixel columns (64 bits: no overflow)
  std::int64_t sumY = 0;       // sum of the pixel rows
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // bounding box, inclusive
  double centroid[2] = {};     // (sumX / area, sumY / area)
};

// Holds its buffers across calls: after the first image of a size, labeling
// another image of that size allocates nothing.
class Labeler {
 public:
  // Labels the dark pixels of `image` (width x height bytes, rows packed).
  // The outermost rows and columns are never dark. Returns false when the
  // image needs more provisional labels than the limit; regions() is then
  // empty.
  bool label(const std::uint8_t* image, int width, int height, int threshold);

  // Regions in final-label order: region i has final label i + 1.
  const std::vector<RegionStats>& regions() const { return regions_; }
  // Final label (1-based) of pixel (x, y), 0 for a pixel that is not dark.
  int regionAt(int x, int y) const { return finalOf_[labels_[static_cast<std::size_t>(y) * width_ + x]]; }
  // True for a dark pixel.
  bool isDark(int x, int y) const { return labels_[static_cast<std::size_t>(y) * width_ + x] != 0; }
  int provisionalCount() const { return provisionalCount_; }

 private:
  struct Accumulator {
    int area;
    std::int64_t sumX, sumY;
    int xmin, xmax, ymin, ymax;
  };

  int newLabel(int x, int y);
  int findRoot(int label);
  int merge(int a, int b);
  void clearBorder();
  void finishRegions();

  int width_ = 0;
  int height_ = 0;
  int provisionalCount_ = 0;
  // Provisional label per pixel (32 bits, so label 32768 is an ordinary
  // label); the outermost rows and columns stay 0.
  std::vector<std::int32_t> labels_;
  std::vector<std::int32_t> parent_;   // provisional label -> smaller label of its class
  std::vector<std::int32_t> finalOf_;  // provisional label -> final label, [0] = 0
  std::vector<Accumulator> accumulators_;
  std::vector<RegionStats> regions_;
};

}  // namespace markers
