// PluginState: the one process-wide record of all of the plug-in's state.
//
// Threads: every export runs on a host's thread. The frame buffer, the
// grabbed image and the streaming flag live in `frames`, which guards them
// itself (see FrameBuffer): the read-out exports may run on any thread while
// another export runs. All other fields belong to the host's thread that
// drives capture control and tracking, one export at a time.
#pragma once

#include <memory>

#include <opencv2/core/mat.hpp>

#include "capture/capture_engine.h"
#include "markers/camera_param.h"
#include "markers/marker_info.h"
#include "markers/tracker.h"
#include "plugin/frame_buffer.h"
#include "tracking/adaptive_threshold.h"

namespace tobrel {

struct PluginState {
  // Capture engine (host's thread only).
  std::unique_ptr<capture::CaptureEngine> engine;

  // Frame buffer, grabbed image, streaming flag: guarded inside.
  FrameBuffer frames;

  // Tracker state (host's thread only).
  bool trackerReady = false;
  int patternCount = 0;  // id of the last pattern loaded plus one
  int workWidth = 0;     // working size, pixels
  int workHeight = 0;
  markers::CameraParam cameraParam;
  cv::Size frameSize;                               // colour frame size fixed at set-up: the adaptive path's input
  cv::Mat resizedImage;                             // working size, 3 channels, packed rows like every working image
  cv::Mat greyImage;                                // working size, 1 channel
  cv::Mat thresholdImage;                           // working size, 1 channel: the last adaptive threshold image
  cv::Mat frameCopy;                                // working size, 1 channel: the grey frame the fixed path detects on
  tracking::AdaptiveThreshold adaptiveThreshold;    // the threshold's scratch for the working size
  const markers::MarkerInfo* markerList = nullptr;  // owned by `tracker`
  int markerCount = 0;
  markers::Tracker tracker;
};

// The plug-in's state. Made at first use and never destroyed: unloading the
// library runs none of its code.
PluginState& pluginState();

}  // namespace tobrel
