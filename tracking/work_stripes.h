// Row stripes of the adaptive path's passes over a picture, and how many a
// picture gets. A pass on several stripes wakes every worker of OpenCV's
// pool, however few stripes it has (TBB hands an arena all its workers), and
// each worker costs processor time beyond its share of the work: it is
// woken, and it spins a while after the pass before it sleeps (about 150 us
// a frame on the development machine, whatever the frame's size). So a pass
// runs on the calling thread alone unless the picture has
// kPixelsPerWorker pixels for every worker the pool would wake: then the
// threshold's work (about 0.5 ns a pixel) pays for the workers about twice
// over, the pool spends at most about 1.5 times one thread's processor
// time, and it gains in wall time. With 15 threads that is 3840 x 2160 and
// above; a host that caps the pool at 4 threads gets them from about
// 1920 x 1080 on. Results are the same for any stripe count.
#pragma once

#include <opencv2/core/types.hpp>
#include <opencv2/core/utility.hpp>

namespace tobrel::tracking {

inline constexpr long kPixelsPerWorker = 550000;
// Rows per stripe at least, so that a stripe's start (for the threshold,
// summing a whole block of rows) stays small beside its own rows.
inline constexpr int kMinStripeRows = 32;
inline constexpr int kMaxRowStripes = 16;

// The most stripes a picture of `height` rows is cut into.
int maxStripesFor(int height);

// The stripes a pass over a width x height picture runs in: 1, or with
// kPixelsPerWorker pixels for each of the pool's workers (OpenCV's thread
// count less the calling thread) one per thread, at most
// maxStripesFor(height).
int stripesFor(int width, int height);

// The rows of stripe `index` of `count` over `height` rows.
cv::Range stripeRows(int height, int count, int index);

// Runs body(index, rows) for every stripe of `count` over `height` rows, on
// OpenCV's pool. OpenCV runs a loop of one index on the calling thread, and
// its own parallel loops nested in a running one without the pool, so that
// one stripe keeps a whole pass (OpenCV's conversions included) on the
// calling thread. Allocates nothing.
template <class Body>
void forEachStripe(int height, int count, const Body& body) {
  class Stripes : public cv::ParallelLoopBody {
   public:
    Stripes(int height, int count, const Body& body) : height_(height), count_(count), body_(body) {}
    void operator()(const cv::Range& range) const override {
      for (int index = range.start; index < range.end; ++index) body_(index, stripeRows(height_, count_, index));
    }

   private:
    int height_, count_;
    const Body& body_;
  };
  cv::parallel_for_(cv::Range(0, count), Stripes(height, count, body), count);
}

}  // namespace tobrel::tracking
