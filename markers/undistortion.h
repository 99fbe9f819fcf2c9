// Lens undistortion of whole pixels, the positions contour points take: a
// table over the working image, built once per camera and size, holding
// exactly the values observedToIdeal gives, so that a lookup replaces three
// Newton steps per contour point.
#pragma once

#include <vector>

namespace markers {

class PixelUndistorter {
 public:
  // Takes the lens model and the image size; rebuilds the table only when
  // one of them changed. Beyond config::kMaxUndistortionTablePixels, or
  // when the memory cannot be had, no table is kept and lookups compute.
  void configure(const double dist[4], int width, int height);

  // Ideal position of pixel (x, y); a pixel outside the image is computed.
  void toIdeal(int x, int y, double& ix, double& iy) const {
    if (!table_.empty() && x >= 0 && y >= 0 && x < width_ && y < height_) {
      const double* entry = &table_[2 * (static_cast<std::size_t>(y) * width_ + x)];
      ix = entry[0];
      iy = entry[1];
      return;
    }
    compute(x, y, ix, iy);
  }

  bool hasTable() const { return !table_.empty(); }

 private:
  void compute(int x, int y, double& ix, double& iy) const;

  double dist_[4] = {};
  int width_ = 0;
  int height_ = 0;
  std::vector<double> table_;  // ix, iy of each pixel, rows packed
};

}  // namespace markers
