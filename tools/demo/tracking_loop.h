// The demo's frame loop: for each frame, wait for a new one, detect, read
// every pattern's results, fill the colour array and keep what the outputs
// need.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tools/demo/demo_settings.h"
#include "tools/demo/frame_record.h"
#include "tools/demo/host_session.h"

namespace demo {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start);

// Polls ready() until it holds or `seconds` have passed.
bool waitUntil(double seconds, const auto& ready) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// How the tracker was set up for the run.
struct Detection {
  bool colour = true;  // adaptive path on a colour stream, else fixed on grey
  int blockSize = 0;   // adaptive path
  int patternCount = 0;
  int boardCount = 0;
  double rate = 30.0;  // frames per second of the mode
};

struct TrackedFrames {
  std::vector<FrameRecord> records;
  std::vector<std::pair<FrameRecord, cv::Mat>> kept;  // annotated frames with their RGB pictures
  std::vector<float> thresholdColours;                // the middle frame's threshold view; empty without
  int totalFound = 0;
  double seconds = 0.0;
};

// Sees each frame's record and RGB picture as it is tracked; returns false
// to end the run.
using FrameViewer = std::function<bool(const FrameRecord& record, const cv::Mat& rgb)>;

// Runs the frame loop on a started stream with the tracker set up; stops
// early when no new frame arrives for a while, or when `viewer` (if any)
// says so.
TrackedFrames trackFrames(const DemoSettings& settings, const Detection& detection, const FrameReader& reader,
                          const FrameViewer& viewer = {});

}  // namespace demo
