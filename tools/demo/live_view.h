// The live window of --show: every frame's picture annotated as the saved
// frames are, with the frame's timing on top; the threshold view the
// tracker worked on at a key, as ARToolKit's and OpenCV's sample programs
// show it.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"
#include "tools/demo/frame_record.h"

namespace demo {

class LiveView {
 public:
  struct Setup {
    markers::CameraParam camera;  // at the working size
    double markerWidth = 80.0;
    std::vector<std::string> patternNames;
    bool adaptive = true;  // threshold view from the tracker, else the fixed threshold
    int threshold = 100;
  };

  LiveView() = default;
  LiveView(const LiveView&) = delete;
  LiveView& operator=(const LiveView&) = delete;
  ~LiveView();

  // Opens the window; false with `error` when there is no display to open it on.
  bool open(std::string& error);
  void setUp(Setup setup) { setup_ = std::move(setup); }
  // Shows a frame (RGB) and handles the keys pressed: t switches to and from
  // the threshold view, q or Esc ends the run, as does closing the window.
  // False once the run should end, and for every frame after that (a
  // second run of the same demo ends at once too).
  bool show(const cv::Mat& rgb, const FrameRecord& record, double framesPerSecond);

 private:
  cv::Mat thresholdView(const cv::Mat& rgb) const;

  Setup setup_;
  bool opened_ = false;
  bool thresholdShown_ = false;
  bool stopped_ = false;
};

}  // namespace demo
