#include "markers/labeling.h"

#include <algorithm>

#include "markers/config.h"

namespace markers {
namespace {
constexpr int kLabelTableSize = config::kMaxProvisionalLabels + 1;
}

void Labeler::clearBorder() {
  const std::size_t w = width_;
  std::fill_n(labels_.begin(), w, 0);
  std::fill_n(labels_.begin() + (height_ - 1) * w, w, 0);
  for (int y = 1; y < height_ - 1; ++y) {
    labels_[y * w] = 0;
    labels_[y * w + w - 1] = 0;
  }
}

int Labeler::newLabel(int x, int y) {
  if (provisionalCount_ == config::kMaxProvisionalLabels) return 0;
  const int label = ++provisionalCount_;
  parent_[label] = label;
  accumulators_[label] = {0, 0, 0, x, x, y, y};
  return label;
}

int Labeler::findRoot(int label) {
  while (parent_[label] != label) {
    parent_[label] = parent_[parent_[label]];
    label = parent_[label];
  }
  return label;
}

// Joins two classes; the representative of a class is its smallest label.
int Labeler::merge(int a, int b) {
  const int ra = findRoot(a);
  const int rb = findRoot(b);
  if (ra < rb) {
    parent_[rb] = ra;
    return ra;
  }
  parent_[ra] = rb;
  return rb;
}

bool Labeler::label(const std::uint8_t* image, int width, int height, int threshold) {
  regions_.clear();
  provisionalCount_ = 0;
  width_ = width;
  height_ = height;
  if (width < 1 || height < 1 || image == nullptr) {
    width_ = height_ = 0;
    return true;
  }
  labels_.resize(static_cast<std::size_t>(width) * height);
  parent_.resize(kLabelTableSize);
  finalOf_.resize(kLabelTableSize);
  accumulators_.resize(kLabelTableSize);
  clearBorder();

  const std::size_t w = width;
  for (int y = 1; y < height - 1; ++y) {
    const std::uint8_t* pixel = image + y * w;
    std::int32_t* row = labels_.data() + y * w;
    const std::int32_t* up = row - w;
    for (int x = 1; x < width - 1; ++x) {
      if (pixel[x] > threshold) {
        row[x] = 0;
        continue;
      }
      int label = up[x];
      if (label == 0) {
        const int upRight = up[x + 1];
        const int upLeft = up[x - 1];
        const int left = row[x - 1];
        if (upRight != 0) {
          if (upLeft != 0) {
            label = merge(upRight, upLeft);
          } else if (left != 0) {
            label = merge(upRight, left);
          } else {
            label = upRight;
          }
        } else if (upLeft != 0) {
          label = upLeft;
        } else if (left != 0) {
          label = left;
        } else {
          label = newLabel(x, y);
          if (label == 0) {
            regions_.clear();
            return false;
          }
        }
      }
      row[x] = label;
      Accumulator& acc = accumulators_[label];
      ++acc.area;
      acc.sumX += x;
      acc.sumY += y;
      acc.xmin = std::min(acc.xmin, x);
      acc.xmax = std::max(acc.xmax, x);
      acc.ymax = y;  // rows are visited in increasing order
      acc.ymin = std::min(acc.ymin, y);
    }
  }
  finishRegions();
  return true;
}

// Numbers the classes in increasing order of their smallest provisional
// label, which is raster order of each region's first pixel, and sums the
// statistics of each class.
void Labeler::finishRegions() {
  finalOf_[0] = 0;
  int regionCount = 0;
  for (int label = 1; label <= provisionalCount_; ++label) {
    const int root = findRoot(label);
    finalOf_[label] = root == label ? ++regionCount : finalOf_[root];
  }
  regions_.resize(regionCount);
  for (RegionStats& region : regions_) region = RegionStats{};
  for (int label = 1; label <= provisionalCount_; ++label) {
    const Accumulator& acc = accumulators_[label];
    RegionStats& region = regions_[finalOf_[label] - 1];
    if (region.area == 0) {
      region.xmin = acc.xmin;
      region.xmax = acc.xmax;
      region.ymin = acc.ymin;
      region.ymax = acc.ymax;
    } else {
      region.xmin = std::min(region.xmin, acc.xmin);
      region.xmax = std::max(region.xmax, acc.xmax);
      region.ymin = std::min(region.ymin, acc.ymin);
      region.ymax = std::max(region.ymax, acc.ymax);
    }
    region.area += acc.area;
    region.sumX += acc.sumX;
    region.sumY += acc.sumY;
  }
  for (RegionStats& region : regions_) {
    region.centroid[0] = static_cast<double>(region.sumX) / region.area;
    region.centroid[1] = static_cast<double>(region.sumY) / region.area;
  }
}

}  // namespace markers
