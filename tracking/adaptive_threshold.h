// The adaptive threshold of the adaptive detection path: every pixel of a
// grey image becomes 255 or 0 by comparing it with the mean of its
// neighbourhood minus a constant, exactly as OpenCV's adaptiveThreshold
// decides it, with scratch buffers made once for the working size.
//
// For the plain mean and blocks up to kExactBlockLimit it never forms the
// mean: OpenCV rounds the block's sum s over `area` pixels to the nearest
// integer mean, and for these blocks that rounding is exact (checked for
// every sum of every such block) and never a tie (the area is odd), so
// "mean < t" is "s + (area - 1) / 2 < t * area", an integer test on sums
// kept in 16 and 32 bits. The sums run in row stripes on OpenCV's threads,
// as many as the picture's size pays for (tracking/work_stripes.h); each
// pixel's result depends on the image alone, so it is the same for any
// number of stripes. Larger blocks and the Gaussian
// mean take OpenCV's own filters into buffers made at set-up, then the same
// decision.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace tobrel::tracking {

// Settings of the adaptive threshold as the host passes them.
struct AdaptiveSettings {
  int blockSize = 0;      // odd, at least 3, at most kMaxBlockSize
  double constant = 0.0;  // subtracted from the neighbourhood mean
  int method = 0;         // cv::ADAPTIVE_THRESH_MEAN_C (0) or _GAUSSIAN_C (1)
  bool inverted = false;  // cv::THRESH_BINARY_INV instead of cv::THRESH_BINARY
};

// The largest block size OpenCV's threshold computes correctly: it forms
// the block's area (blockSize squared) in an int, and beyond 46340 that
// wraps and the means come out wrong.
inline constexpr int kMaxBlockSize = 46339;

// The adaptive constant beyond which no pixel's result changes.
inline constexpr double kConstantLimit = 256.0;

// The largest block whose mean OpenCV rounds exactly from every sum: it
// scales the sum by 1 / area in single precision, and from 165 on that
// lands on the wrong side of some half-integer.
inline constexpr int kExactBlockLimit = 163;

class AdaptiveThreshold {
 public:
  AdaptiveThreshold() = default;
  // Scratch for images of width x height; throws std::bad_alloc or
  // cv::Exception when it cannot be made.
  AdaptiveThreshold(int width, int height);

  // Thresholds `grey` (1 channel, of the size given at construction) into
  // `threshold` (the same). Returns false, with `threshold` untouched, for
  // another size, for settings OpenCV or kMaxBlockSize refuses (a block
  // that is even or below 3, a method other than 0 and 1) and for a
  // constant that is not a number.
  bool apply(const cv::Mat& grey, cv::Mat& threshold, const AdaptiveSettings& settings);

 private:
  // One row stripe's running sums.
  struct Stripe {
    // Column sums of one row, with room for the replicated border: half a
    // block of the largest exact block on each side, and one more before.
    std::vector<std::uint16_t> columns;
  };

  void thresholdExact(const cv::Mat& grey, cv::Mat& threshold, int blockSize, int offset, bool inverted);
  void thresholdByMean(const cv::Mat& grey, cv::Mat& threshold, const AdaptiveSettings& settings, int offset);

  int width_ = 0;
  int height_ = 0;
  std::vector<Stripe> stripes_;
  cv::Mat mean_;       // 8 bits: the mean of the filters' paths
  cv::Mat greyFloat_;  // 32-bit float: the Gaussian path's working copy
};

}  // namespace tobrel::tracking
