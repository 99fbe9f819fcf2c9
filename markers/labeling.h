// Connected dark regions of a grey image (arLabeling): 8-connected pixels at
// or below a threshold, numbered in raster order of their first pixel, with
// their statistics. Dark pixels are gathered as horizontal runs; the
// provisional labels are those of ARToolKit's pixel scan (one per dark pixel
// whose up, up-left, up-right and left neighbours are all light), so the
// label limit fails exactly the same images.
#pragma once

#include <cstdint>
#include <vector>

#include "markers/config.h"

namespace markers {

struct RegionStats {
  int area = 0;                                // pixels
  std::int64_t sumX = 0;                       // sum of the pixel columns (64 bits: no overflow)
  std::int64_t sumY = 0;                       // sum of the pixel rows
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // bounding box, inclusive
  double centroid[2] = {};                     // (sumX / area, sumY / area)
  int firstX = 0;                              // the region's first pixel in raster order: (firstX, ymin)
};

// Holds its buffers across calls: after the first images of a kind,
// labeling another allocates nothing.
class Labeler {
 public:
  // Labels the dark pixels of `image` (width x height bytes, rows packed).
  // The outermost rows and columns are never dark. Returns false when the
  // image needs more than `maxLabels` provisional labels; regions() is then
  // empty. The image is borrowed until the next call: isDark() reads it.
  bool label(const std::uint8_t* image, int width, int height, int threshold,
             int maxLabels = config::kMaxProvisionalLabels);

  // Regions in final-label order: region i has final label i + 1.
  const std::vector<RegionStats>& regions() const { return regions_; }
  // Final label (1-based) of pixel (x, y), 0 for a pixel that is not dark.
  int regionAt(int x, int y) const;
  // True for a dark pixel of the labelled image.
  bool isDark(int x, int y) const {
    return x >= 1 && y >= 1 && x < width_ - 1 && y < height_ - 1 &&
           image_[static_cast<std::size_t>(y) * width_ + x] <= threshold_;
  }
  int provisionalCount() const { return provisionalCount_; }
  // The labelled image and its threshold: pixel (x, y) with 1 <= x < width - 1
  // and 1 <= y < height - 1 is dark when image()[y * width + x] <= threshold().
  const std::uint8_t* image() const { return image_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int threshold() const { return threshold_; }

 private:
  struct Run {
    int first, last;  // columns, inclusive
    int label;        // provisional label given when the run was scanned
  };
  struct Accumulator {
    int area;
    std::int64_t sumX, sumY;
    int xmin, xmax, ymin, ymax;
    int startX;  // column of the pixel that created the label (in row ymin)
  };

  bool markDarkColumns(const std::uint8_t* row);
  bool labelRow(int y);
  int newLabel(int y, int x);
  int findRoot(int label);
  int merge(int a, int b);
  void finishRegions();

  const std::uint8_t* image_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int threshold_ = 0;
  int maxLabels_ = config::kMaxProvisionalLabels;
  int provisionalCount_ = 0;
  std::vector<std::uint64_t> darkColumns_;  // the row being scanned: bit x % 64 of word x / 64 for column x
  std::vector<Run> runs_;                   // raster order
  std::vector<std::int32_t> rowStart_;      // first run of each row, [height] = end
  std::vector<std::int32_t> parent_;        // provisional label -> smaller label of its class
  std::vector<std::int32_t> finalOf_;       // provisional label -> final label, [0] = 0
  std::vector<Accumulator> accumulators_;
  std::vector<RegionStats> regions_;
};

}  // namespace markers
