// One running capture: a pipeline delivering samples to the frame callback
// on its streaming thread, and a watcher ending it on failure.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <gst/gst.h>

#include "capture/capture_engine.h"
#include "capture/frame_callback.h"
#include "capture/mode_list.h"
#include "capture/pipeline.h"
#include "capture/status.h"
#include "capture/watcher.h"

namespace capture {

// A capture whose first frame has not come this long after its start ends
// with Timeout, reported to its callback as any failure is: as long as a
// grab waits for its frame, so that a camera a grab takes a stream takes.
inline constexpr std::chrono::milliseconds kFirstFrameTime{kGrabTimeoutMs};

class CaptureSession {
 public:
  // Builds and starts the capture; on failure *why is set and null returned.
  // `monitorBus` (nullable) carries the removal of `device`.
  static std::unique_ptr<CaptureSession> start(GstDevice* device, const Mode& mode, ImageFormat format,
                                               FrameCallback callback, void* user, GstBus* monitorBus, Status* why);

  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  // Stops the capture as stop() does.
  ~CaptureSession();

  // Ends the watcher, then stops the pipeline. Once it has returned the
  // callback is not called again. Idempotent.
  void stop();
  // True once the capture has ended on its own (a failure, the end of the
  // stream, or the callback asking to end) or was stopped: no frame is
  // delivered any more.
  bool ended() const { return ended_; }

 private:
  CaptureSession(ImageFormat format, FrameCallback callback, void* user);

  static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self);
  GstFlowReturn deliver(GstAppSink* sink);
  // On the watcher thread: stops the pipeline, then reports a failure.
  void end(Status status);

  // Held by the streaming thread through each delivery, and taken by stop()
  // once the pipeline has stopped: it orders the last delivery's use of the
  // members below before their destruction in a way thread checkers can see
  // (GLib's own locks, which also order them, are futexes they cannot see).
  std::mutex deliveryMutex_;
  ImageFormat format_;
  std::vector<std::uint8_t> greyPixels_;  // the grey frames' pixels, reused (streaming thread)
  bool keepFrames_ = false;               // colour frames may be kept by the callback (a virtual camera's)
  FrameCallback callback_;
  void* user_;
  // Set once the callback has returned false or has been told of a failure:
  // from then on it is not called again.
  std::atomic<bool> ended_{false};
  std::unique_ptr<Pipeline> pipeline_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace capture
