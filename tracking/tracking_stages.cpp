#include "tracking/tracking_stages.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "markers/config.h"
#include "markers/tracker.h"
#include "tracking/host_pose.h"
#include "tracking/work_stripes.h"

namespace tobrel::tracking {
namespace {

template <std::size_t N>
bool allFinite(const float (&values)[N]) {
  return std::all_of(std::begin(values), std::end(values), [](float value) { return std::isfinite(value); });
}

}  // namespace

bool workingSizeServable(int width, int height) {
  namespace config = markers::config;
  return width > 0 && height > 0 && width <= config::kMaxWorkingSide && height <= config::kMaxWorkingSide &&
         static_cast<long>(width) * height <= config::kMaxWorkingPixels;
}

WorkingImages makeWorkingImages(int width, int height) {
  // cv::Mat::create gives continuous (packed) rows for any width; the
  // detector reads its input that way.
  WorkingImages images;
  images.resized.create(height, width, CV_8UC3);
  images.grey.create(height, width, CV_8UC1);
  images.threshold = cv::Mat::zeros(height, width, CV_8UC1);
  images.frameCopy.create(height, width, CV_8UC1);
  images.adaptive = AdaptiveThreshold(width, height);
  return images;
}

void resizeFrame(const std::uint8_t* rgb, int width, int height, cv::Mat& resized) {
  const cv::Mat frame(height, width, CV_8UC3, const_cast<std::uint8_t*>(rgb), static_cast<std::size_t>(width) * 3);
  cv::resize(frame, resized, resized.size(), 0.0, 0.0, cv::INTER_LINEAR);
}

void greyFromFrame(const std::uint8_t* rgb, int width, int height, cv::Mat& resized, cv::Mat& grey) {
  const cv::Mat frame(height, width, CV_8UC3, const_cast<std::uint8_t*>(rgb), static_cast<std::size_t>(width) * 3);
  // On the stripes the threshold runs on, so that the conversion wakes no
  // more of the pool than the threshold pays for (the rows convert alone).
  const int stripes = stripesFor(grey.cols, grey.rows);
  const auto convert = [&](const cv::Mat& colour) {
    forEachStripe(grey.rows, stripes, [&](int, const cv::Range& rows) {
      cv::Mat band = grey.rowRange(rows);
      cv::cvtColor(colour.rowRange(rows), band, cv::COLOR_RGB2GRAY);
    });
  };
  if (frame.size() == grey.size()) {
    convert(frame);
    return;
  }
  // Scaling is OpenCV's on its own stripes, but kept on the calling thread
  // where the working size runs there.
  if (stripes == 1) {
    forEachStripe(resized.rows, 1, [&](int, const cv::Range&) {
      cv::resize(frame, resized, resized.size(), 0.0, 0.0, cv::INTER_LINEAR);
    });
  } else {
    cv::resize(frame, resized, resized.size(), 0.0, 0.0, cv::INTER_LINEAR);
  }
  convert(resized);
}

namespace {

// OpenCV's default comes from OPENCV_FOR_THREADS_NUM, and a value there that
// it cannot read as a count (empty, or not a number) makes its parse
// (std::stoull) throw each time the default is asked for: the library's
// default is then one thread per processor, as without the variable.
void setDefaultWorkerThreads(int processors) {
  try {
    cv::setNumThreads(-1);
  } catch (const std::exception&) {
    cv::setNumThreads(processors);
  }
}

}  // namespace

int setWorkerThreads(int count) {
  if (count < 0 || count > kMaxWorkerThreads) return -1;
  // The pool runs at most one thread per processor the process may use
  // (TBB refuses more workers and says so on stderr, while OpenCV would
  // report the count asked for): a larger count is capped there, and the
  // count returned is the one in force. OpenCV reads 0 as "no threads" and
  // a negative count as its default.
  const int processors = std::max(1, cv::getNumberOfCPUs());
  if (count == 0) {
    setDefaultWorkerThreads(processors);
  } else {
    cv::setNumThreads(std::min(count, processors));
  }
  return cv::getNumThreads();
}

bool thresholdAdaptive(const cv::Mat& resized, cv::Mat& grey, cv::Mat& threshold, const AdaptiveSettings& settings) {
  cv::cvtColor(resized, grey, cv::COLOR_RGB2GRAY);
  threshold.create(grey.size(), CV_8UC1);
  AdaptiveThreshold adaptive(grey.cols, grey.rows);
  return adaptive.apply(grey, threshold, settings);
}

int writeDetectionResults(const markers::MarkerInfo* markers, int count, const ResultQuery& query,
                          const PoseEstimator& estimatePose, const ResultArrays& out) {
  if (markers == nullptr || count <= 0 || query.maxResults <= 0) return 0;
  int k = 0;
  for (int i = 0; i < count && k < query.maxResults; ++i) {
    const markers::MarkerInfo& marker = markers[i];
    // Written so that a NaN confidence never qualifies.
    if (marker.id != query.patternId || !(marker.cf > query.minConfidence)) continue;

    double transform[3][4] = {};
    const HostPose pose = estimatePose(marker, query.patternWidth, transform) ? hostPoseOf(transform) : HostPose{};
    // The refined mode reports the centre of its corners; the exact mode
    // the region's centroid.
    const double* centre = marker.placement.refined ? marker.placement.centre : marker.pos;
    const float centres[2] = {static_cast<float>(centre[0]), static_cast<float>(centre[1])};
    float corners[8];
    for (int c = 0; c < 4; ++c) {
      corners[2 * c] = static_cast<float>(marker.vertex[c][0]);
      corners[2 * c + 1] = static_cast<float>(marker.vertex[c][1]);
    }
    // A marker placed beyond what a float holds (or whose fit broke down)
    // is no result: a host would put its scene at infinity.
    if (!allFinite(pose.position) || !allFinite(pose.rotation) || !allFinite(centres) || !allFinite(corners)) continue;
    out.confidences[k] = marker.cf;
    std::copy(std::begin(pose.position), std::end(pose.position), out.positions + 3 * k);
    std::copy(std::begin(pose.rotation), std::end(pose.rotation), out.rotations + 4 * k);
    std::copy(std::begin(centres), std::end(centres), out.centres + 2 * k);
    std::copy(std::begin(corners), std::end(corners), out.corners + 8 * k);
    ++k;
  }
  return k;
}

void drawThresholdView(const cv::Mat& threshold, float* colours) {
  const std::size_t n = threshold.total();
  const std::uint8_t* bytes = threshold.ptr<std::uint8_t>();
  for (std::size_t k = 0; k < n; ++k) {
    const float value = bytes[k] != 0 ? 1.0f : 0.375f;
    float* pixel = colours + 4 * (n - 1 - k);
    pixel[0] = value;
    pixel[1] = value;
    pixel[2] = value;
  }
}

}  // namespace tobrel::tracking
