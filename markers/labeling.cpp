#include "markers/labeling.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markers/config.h"

namespace markers {
namespace {

// Bit x % 64 of word x / 64 set for the dark columns x (byte <= t) of
// [from, from + 64).
std::uint64_t darkBlock(const std::uint8_t* row, int from, std::uint8_t t) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(t));
  const auto* block = reinterpret_cast<const __m128i*>(row + from);
  const __m128i b0 = _mm_loadu_si128(block), b1 = _mm_loadu_si128(block + 1);
  const __m128i b2 = _mm_loadu_si128(block + 2), b3 = _mm_loadu_si128(block + 3);
  // byte <= t  <=>  min(byte, t) == byte. Light blocks, most of a frame,
  // take one comparison of the four vectors' bytewise minimum.
  const auto darkBits = [&](__m128i bytes) {
    return static_cast<std::uint64_t>(
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, limit), bytes))));
  };
  if (darkBits(_mm_min_epu8(_mm_min_epu8(b0, b1), _mm_min_epu8(b2, b3))) == 0) return 0;
  return darkBits(b0) | darkBits(b1) << 16 | darkBits(b2) << 32 | darkBits(b3) << 48;
#else
  std::uint64_t bits = 0;
  for (int i = 0; i < 64; ++i) bits |= static_cast<std::uint64_t>(row[from + i] <= t) << i;
  return bits;
#endif
}

// The first column from x on whose bit is set (`set`) or clear (!set);
// `end` when no bit from x to `end`, the first clear column, is set.
template <bool set>
int nextColumn(const std::uint64_t* words, int x, int end) {
  int word = x >> 6;
  const int lastWord = end >> 6;
  std::uint64_t bits = (set ? words[word] : ~words[word]) & (~std::uint64_t{0} << (x & 63));
  while (bits == 0) {
    if (++word > lastWord) return end;
    bits = set ? words[word] : ~words[word];
  }
  return (word << 6) + __builtin_ctzll(bits);
}

}  // namespace

int Labeler::newLabel(int y, int x) {
  if (provisionalCount_ == maxLabels_) return 0;
  const int label = ++provisionalCount_;
  // The tables grow with the labels an image needs and keep their capacity.
  parent_.push_back(label);
  accumulators_.push_back({0, 0, 0, x, x, y, y, x});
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

// Marks the dark pixels of columns 1 .. width - 2 of `row` in
// darkColumns_, the other columns' bits clear. False when none is dark.
bool Labeler::markDarkColumns(const std::uint8_t* row) {
  std::uint64_t* words = darkColumns_.data();
  const int end = width_ - 1;
  if (threshold_ >= 255) {
    std::fill(darkColumns_.begin(), darkColumns_.end() - 1, ~std::uint64_t{0});
  } else {
    const auto t = static_cast<std::uint8_t>(threshold_);
    int from = 0;
    std::uint64_t any = 0;
    for (; from + 64 <= width_; from += 64) any |= words[from >> 6] = darkBlock(row, from, t);
    if (from < width_) {
      std::uint64_t bits = 0;
      for (int x = from; x < width_; ++x) bits |= static_cast<std::uint64_t>(row[x] <= t) << (x - from);
      any |= words[from >> 6] = bits;
    }
    if (any == 0) return false;
  }
  words[0] &= ~std::uint64_t{1};
  words[end >> 6] &= (std::uint64_t{1} << (end & 63)) - 1;
  for (std::size_t word = (end >> 6) + 1; word < darkColumns_.size(); ++word) words[word] = 0;
  return true;
}

// Scans row y (1 .. height - 2) into runs and joins each run with the runs
// of the row above that touch it (8-connectivity). A run starts a new
// provisional label exactly when ARToolKit's scan gives its first pixel
// one: when none of the three pixels above that pixel is dark (its left
// neighbour is light by definition of a run).
bool Labeler::labelRow(int y) {
  const std::uint8_t* row = image_ + static_cast<std::size_t>(y) * width_;
  const int end = width_ - 1;  // columns 1 .. width - 2
  const std::uint64_t* words = darkColumns_.data();
  int above = rowStart_[y - 1];
  const int aboveEnd = rowStart_[y];
  if (!markDarkColumns(row)) {
    rowStart_[y + 1] = static_cast<std::int32_t>(runs_.size());
    return true;
  }
  int x = 1;
  for (;;) {
    const int first = nextColumn<true>(words, x, end);
    if (first >= end) break;
    const int last = nextColumn<false>(words, first + 1, end) - 1;
    x = last + 2;  // the pixel after a run is light

    // Runs above that end left of this run's reach are done with.
    while (above < aboveEnd && runs_[above].last < first - 1) ++above;
    int label = 0;
    if (above < aboveEnd && runs_[above].first <= first + 1) {
      label = findRoot(runs_[above].label);  // first pixel connected upwards
    } else {
      label = newLabel(y, first);
      if (label == 0) return false;
    }
    for (int a = above; a < aboveEnd && runs_[a].first <= last + 1; ++a) {
      label = merge(label, runs_[a].label);
    }
    const int length = last - first + 1;
    Accumulator& acc = accumulators_[label];
    acc.area += length;
    acc.sumX += static_cast<std::int64_t>(first + last) * length / 2;
    acc.sumY += static_cast<std::int64_t>(y) * length;
    acc.xmin = std::min(acc.xmin, first);
    acc.xmax = std::max(acc.xmax, last);
    acc.ymin = std::min(acc.ymin, y);
    acc.ymax = std::max(acc.ymax, y);
    runs_.push_back({first, last, label});
  }
  rowStart_[y + 1] = static_cast<std::int32_t>(runs_.size());
  return true;
}

bool Labeler::label(const std::uint8_t* image, int width, int height, int threshold, int maxLabels) {
  regions_.clear();
  maxLabels_ = maxLabels;
  runs_.clear();
  provisionalCount_ = 0;
  image_ = image;
  width_ = width;
  height_ = height;
  threshold_ = threshold;
  if (width < 1 || height < 1 || image == nullptr) {
    image_ = nullptr;
    width_ = height_ = 0;
    return true;
  }
  rowStart_.assign(static_cast<std::size_t>(height) + 1, 0);
  // One bit a column and a clear word after the last.
  darkColumns_.assign(static_cast<std::size_t>(width) / 64 + 2, 0);
  // Entry 0 of the label tables stands for "no label".
  parent_.assign(1, 0);
  accumulators_.assign(1, Accumulator{});
  if (threshold >= 0) {
    for (int y = 1; y < height - 1; ++y) {
      if (!labelRow(y)) {
        regions_.clear();
        runs_.clear();
        std::fill(rowStart_.begin(), rowStart_.end(), 0);
        return false;
      }
    }
  }
  for (int y = std::max(height - 1, 1); y <= height; ++y) rowStart_[y] = static_cast<std::int32_t>(runs_.size());
  finishRegions();
  return true;
}

// Numbers the classes in increasing order of their smallest provisional
// label, which is raster order of each region's first pixel, and sums the
// statistics of each class.
void Labeler::finishRegions() {
  finalOf_.resize(static_cast<std::size_t>(provisionalCount_) + 1);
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
    if (acc.area == 0) continue;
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
  for (int index = 0; index < regionCount; ++index) {
    RegionStats& region = regions_[index];
    region.centroid[0] = static_cast<double>(region.sumX) / region.area;
    region.centroid[1] = static_cast<double>(region.sumY) / region.area;
  }
  // A class's smallest label was created at its first raster pixel.
  for (int label = 1; label <= provisionalCount_; ++label) {
    if (findRoot(label) == label) regions_[finalOf_[label] - 1].firstX = accumulators_[label].startX;
  }
}

int Labeler::regionAt(int x, int y) const {
  if (y < 1 || y >= height_ - 1 || x < 1 || x >= width_ - 1) return 0;
  const auto begin = runs_.begin() + rowStart_[y];
  const auto end = runs_.begin() + rowStart_[y + 1];
  const auto run = std::upper_bound(begin, end, x, [](int column, const Run& r) { return column < r.first; });
  if (run == begin || (run - 1)->last < x) return 0;
  return finalOf_[(run - 1)->label];
}

}  // namespace markers
