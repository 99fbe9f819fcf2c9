/*
 * Chooses a stripe count from picture size and thread count, and maps each stripe to its rows.
 */
#include "tracking/work_stripes.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/core/utility.hpp>

namespace tobrel::tracking {

// 100 rows give 3; fewer than 32 still give 1.
int maxStripesFor(int height) { return std::clamp(height / kMinStripeRows, 1, kMaxRowStripes); }

int stripesFor(int width, int height) {
  const int threads = cv::getNumThreads();
  if (threads <= 1) return 1;
  const std::int64_t pixels = static_cast<std::int64_t>(std::max(width, 0)) * std::max(height, 0);
  if (pixels < static_cast<std::int64_t>(threads - 1) * kPixelsPerWorker) return 1;
  return std::min(threads, maxStripesFor(height));
}

cv::Range stripeRows(int height, int count, int index) {
  // Each end is the next stripe's start, so no row is skipped or repeated: 10 rows in 3 give 0-3,
  // 3-6, 6-10.
  return {static_cast<int>(static_cast<long long>(height) * index / count),
          static_cast<int>(static_cast<long long>(height) * (index + 1) / count)};
}

}  // namespace tobrel::tracking
