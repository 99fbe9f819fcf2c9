// PluginState: the one process-wide record of all of the plug-in's state.
//
// Threads: every export runs on the host's thread, one at a time. The capture
// kit's streaming thread (and once per capture its watcher thread) runs
// onStreamFrame, which writes the frame buffer. The frame buffer fields
// (frameBytes, frameWidth, frameHeight, frameBytesPerPixel) are therefore
// guarded by frameMutex: the callback's copy, every discard, every mode
// change and every reader take it. Hold it only to copy; never call the
// engine or the host while holding it. All other fields belong to the host's
// thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <opencv2/core/mat.hpp>

#include "capture/capture_engine.h"
#include "capture/capture_image.h"
#include "markers/camera_param.h"
#include "markers/marker_info.h"
#include "markers/tracker.h"

namespace tobrel {

// A read-only look at the current frame, valid only inside readFrame().
struct FrameView {
  const std::uint8_t* bytes = nullptr;  // frameHeight rows of frameWidth * bytesPerPixel
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;                // 3 colour (r, g, b), 1 grey
};

struct PluginState {
  // Capture engine and grabbed image (host's thread only).
  std::unique_ptr<capture::CaptureEngine> engine;
  capture::CaptureImagePtr grabbedImage;

  // Frame buffer: guarded by frameMutex.
  std::mutex frameMutex;
  std::unique_ptr<std::uint8_t[]> frameBytes;  // null means there is no frame buffer
  int frameWidth = 0;                          // pixels, of the mode applied last
  int frameHeight = 0;
  int frameBytesPerPixel = 0;                  // 0 exactly while frameBytes is null

  // Streaming (host's thread only).
  bool streaming = false;

  // Tracker state (host's thread only).
  bool trackerReady = false;
  int patternCount = 0;           // id of the last pattern loaded plus one
  int workWidth = 0;              // working size, pixels
  int workHeight = 0;
  markers::CameraParam cameraParam;
  cv::Size frameSize;             // colour frame size fixed at set-up: the adaptive path's input
  cv::Mat resizedImage;           // working size, 3 channels, packed rows like every working image
  cv::Mat greyImage;              // working size, 1 channel
  cv::Mat thresholdImage;         // working size, 1 channel: the last adaptive threshold image
  cv::Mat frameCopy;              // working size, 1 channel: the grey frame the fixed path detects on
  const markers::MarkerInfo* markerList = nullptr;  // owned by `tracker`
  int markerCount = 0;
  markers::Tracker tracker;
};

// The plug-in's state. Made at first use and never destroyed: unloading the
// library runs none of its code.
PluginState& pluginState();

// Runs read(const FrameView&) with the current frame under frameMutex and
// returns true; returns false without calling it when there is no frame.
template <class Read>
bool readFrame(Read&& read) {
  PluginState& s = pluginState();
  std::lock_guard lock(s.frameMutex);
  if (!s.frameBytes) return false;
  read(FrameView{s.frameBytes.get(), s.frameWidth, s.frameHeight, s.frameBytesPerPixel});
  return true;
}

// Frees the frame buffer (frameWidth and frameHeight stay). Takes frameMutex.
void discardFrameBuffer();

}  // namespace tobrel
