/*
 * Fills a table of ideal coordinates for one lens model and image size, row by row with two
 * doubles per pixel, and computes single pixels by the same function when no table is kept.
 */
#include "markers/undistortion.h"

#include <cstring>
#include <new>

#include "markers/camera_param.h"
#include "markers/config.h"

namespace markers {

void PixelUndistorter::configure(const double dist[4], int width, int height) {
  if (std::memcmp(dist, dist_, sizeof dist_) == 0 && width == width_ && height == height_) return;
  // Stored before the early returns below, so a repeated call with the same input does not try a
  // failed allocation again.
  std::memcpy(dist_, dist, sizeof dist_);
  width_ = width;
  height_ = height;
  table_.clear();
  const long long pixels = static_cast<long long>(width) * height;
  if (width <= 0 || height <= 0 || pixels > config::kMaxUndistortionTablePixels) {
    table_.shrink_to_fit();
    return;
  }
  try {
    table_.resize(2 * static_cast<std::size_t>(pixels));
  } catch (const std::bad_alloc&) {
    table_ = {};
    return;
  }
  double* entry = table_.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x, entry += 2) compute(x, y, entry[0], entry[1]);
  }
}

void PixelUndistorter::compute(int x, int y, double& ix, double& iy) const { observedToIdeal(dist_, x, y, ix, iy); }

}  // namespace markers
