// The adaptive preparation of a frame of the working size allocates
// nothing once the working images are made: every C heap allocation of the
// process (OpenCV's included, which bypass operator new) is counted while
// it runs. On one OpenCV thread, so that what is counted is the
// preparation's own, not the thread pool's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "tracking/tracking_stages.h"

// glibc's own allocator, under the names it exports for such wrappers.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<long> allocations{0};
void count() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  count();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  count();
  *p = __libc_memalign(alignment, size);
  return *p != nullptr ? 0 : 12;  // ENOMEM
}
void free(void* p) { __libc_free(p); }
}

namespace {

using namespace tobrel::tracking;

TEST(AdaptiveAllocations, APreparedFrameAllocatesNothing) {
  const int threads = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat frame(480, 640, CV_8UC3);
  cv::randu(frame, 0, 256);
  WorkingImages images = makeWorkingImages(640, 480);
  const AdaptiveSettings settings{71, 7.0, 0, false};
  const auto prepare = [&] {
    greyFromFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized, images.grey);
    return images.adaptive.apply(images.grey, images.threshold, settings);
  };
  ASSERT_TRUE(prepare());  // OpenCV's first call sets up its tables
  const long before = allocations.load();
  for (int frameNumber = 0; frameNumber < 5; ++frameNumber) ASSERT_TRUE(prepare());
  EXPECT_EQ(allocations.load() - before, 0);

  // The count counts: a threshold made for the call allocates.
  cv::Mat resized = images.resized.clone();
  const long beforeOwn = allocations.load();
  ASSERT_TRUE(thresholdAdaptive(resized, images.grey, images.threshold, settings));
  EXPECT_GT(allocations.load() - beforeOwn, 0);
  cv::setNumThreads(threads);
}

}  // namespace
