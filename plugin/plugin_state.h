// PluginState: the one process-wide record of all of the plug-in's state.
//
// Threads: every export runs on a host's thread, any thread. The frame
// buffer, the grabbed image and the streaming flag live in `frames`, which
// guards them itself (see FrameBuffer): the read-out exports may run on any
// thread while another export runs. All other fields are used only under
// `exports`, which the other exports hold (export_guard.h), so that they
// run one at a time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <opencv2/core/mat.hpp>

#include "capture/capture_engine.h"
#include "markers/camera_param.h"
#include "markers/marker_info.h"
#include "markers/tracker.h"
#include "plugin/frame_buffer.h"
#include "tracking/tracking_stages.h"

namespace tobrel {

// What initARToolkit sets up, made whole before it replaces anything.
struct TrackerSetUp {
  cv::Size workSize;               // the detector's image size, pixels
  cv::Size frameSize;              // the colour frame size at set-up: the adaptive path's input
  markers::CameraParam camera;     // the camera file's camera changed to workSize
  tracking::WorkingImages images;  // the working images and the adaptive threshold's scratch
};

struct PluginState {
  // Held through every export but the read-outs (export_guard.h): what
  // follows, but for `frames`, is used only under it.
  std::timed_mutex exports;

  // Capture engine.
  std::unique_ptr<capture::CaptureEngine> engine;

  // Frame buffer, grabbed image, streaming flag: guarded inside.
  FrameBuffer frames;

  // Tracker: the set-up initARToolkit makes and
  // cleanupARToolkit drops, and beside it what outlives a set-up: the
  // tracker with its patterns (a host may load them before the set-up;
  // cleanupARToolkit frees them), its mode, its history and the last
  // results, which getDetectionResultsByID still reads after a cleanup.
  std::optional<TrackerSetUp> trackerSetUp;
  markers::Tracker tracker;
  int patternCount = 0;                             // id of the last pattern loaded plus one
  const markers::MarkerInfo* markerList = nullptr;  // owned by `tracker`
  int markerCount = 0;
  bool boardResultsCurrent = false;  // the last detection call ran the tracker, so boards hold its results

  // Every tracker field as it is at load: no set-up, no patterns, no
  // results, the exact mode (release ends a run with it).
  void resetTracker();
};

// The plug-in's state. Made at first use and never destroyed: unloading the
// library runs none of its code.
PluginState& pluginState();

}  // namespace tobrel
