// The marker-tracking exports' stages as plain functions over OpenCV images
// and host arrays: working images, the adaptive preparation, the selection
// and layout of results, and the threshold view. Kept apart from the exports
// so that tests and benchmarks reach them past the shared library's hidden
// symbols; they touch no PluginState.
#pragma once

#include <cstdint>
#include <functional>

#include <opencv2/core/mat.hpp>

#include "markers/marker_info.h"
#include "tracking/adaptive_threshold.h"

namespace tobrel::tracking {

// True for a working size the tracker serves: both sides positive and
// within the tracker's limits (markers/config.h), so that every working
// image can be made.
bool workingSizeServable(int width, int height);

// The tracker's images, all of the working size with packed rows.
struct WorkingImages {
  cv::Mat resized;             // 3 channels: the frame scaled to the working size
  cv::Mat grey;                // 1 channel
  cv::Mat threshold;           // 1 channel: the adaptive threshold image, clear (0) until the first
  cv::Mat frameCopy;           // 1 channel: the grey frame the fixed path detects on
  AdaptiveThreshold adaptive;  // the threshold's scratch for the working size
};

// Makes the working images; throws std::bad_alloc or cv::Exception when
// they cannot be made.
WorkingImages makeWorkingImages(int width, int height);

// Scales a packed RGB frame (rows of width * 3 bytes) into `resized`
// (bilinear, as cvResize with code 1).
void resizeFrame(const std::uint8_t* rgb, int width, int height, cv::Mat& resized);

// The adaptive path's grey image of a packed RGB frame: scaled into
// `resized` and converted (RGB to grey) into `grey`, as resizeFrame and a
// cvtColor do. A frame of the working size is converted straight, without
// the copy that scaling it to its own size makes; the grey image is the same.
void greyFromFrame(const std::uint8_t* rgb, int width, int height, cv::Mat& resized, cv::Mat& grey);

// Grey conversion of `resized` into `grey`, then the adaptive threshold of
// `grey` into `threshold` (every pixel 0 or 255), with scratch made for the
// call: the preparation for a caller without working images. Returns false,
// with `threshold` untouched, as AdaptiveThreshold::apply does.
bool thresholdAdaptive(const cv::Mat& resized, cv::Mat& grey, cv::Mat& threshold, const AdaptiveSettings& settings);

// The largest worker thread count a host may ask for.
inline constexpr int kMaxWorkerThreads = 1024;

// Sets OpenCV's thread count: `count` threads, at most one per processor
// the process may use, or OpenCV's default (one per core) for 0. Returns the
// count in use after the call; -1, changing nothing, for a count outside
// 0..kMaxWorkerThreads.
int setWorkerThreads(int count);

// What the host asks getDetectionResultsByID for.
struct ResultQuery {
  int patternId = 0;
  double minConfidence = 0.0;  // a marker needs a confidence strictly above it
  int maxResults = 0;
  double patternWidth = 0.0;  // side of the printed square, the unit of positions
};

// The host's five parallel arrays, each with room for maxResults results.
struct ResultArrays {
  double* confidences = nullptr;  // 1 per result
  float* positions = nullptr;     // 3 per result
  float* rotations = nullptr;     // 4 per result
  float* centres = nullptr;       // 2 per result
  float* corners = nullptr;       // 8 per result
};

// Marker-to-camera transform of one marker for a marker side `width`;
// false when the estimator finds no pose.
using PoseEstimator = std::function<bool(const markers::MarkerInfo& marker, double width, double transform[3][4])>;

// Selects from `markers` (list order) those of query.patternId with a
// confidence above query.minConfidence, at most query.maxResults, and
// writes each into `out`; a marker without a pose gets position 0, 0, 0
// and rotation 0, 0, 0, 1. The centre is the region's centroid, or for a
// marker the refined mode placed, where its corners' diagonals cross.
// Returns the number written.
int writeDetectionResults(const markers::MarkerInfo* markers, int count, const ResultQuery& query,
                          const PoseEstimator& estimatePose, const ResultArrays& out);

// Copies a threshold image into a host colour array turned by half a turn:
// byte k goes to pixel N - 1 - k; 1.0 for a set byte, 0.375 for a clear
// one, in red, green and blue; alpha is left alone.
void drawThresholdView(const cv::Mat& threshold, float* colours);

}  // namespace tobrel::tracking
