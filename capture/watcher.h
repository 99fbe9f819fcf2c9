// The watcher thread of a running capture. It pops the pipeline's bus every
// 100 ms at most (no GLib main loop is needed) and the device monitor's bus
// for the removal of the connected device. On an error, the end of the
// stream, a lost device, no first frame in time or a request to end, it
// calls its handler once, on its own thread, and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gst/gst.h>

#include "capture/gst_ptr.h"
#include "capture/status.h"

namespace capture {

inline constexpr auto kWatchInterval = std::chrono::milliseconds(100);

class Watcher {
 public:
  // Receives StreamError, EndOfStream or DeviceLost, Timeout when no frame
  // came within the first-frame time, or Done when the capture asked to end
  // (requestEnd).
  using Handler = std::function<void(Status)>;

  // `monitorBus` and `device` may be null (no removal watch then). With a
  // `firstFrameTime`, a capture whose first frame (frameArrived) has not
  // come that long after start() ends with Timeout.
  Watcher(GstBus* pipelineBus, GstBus* monitorBus, GstDevice* device, Handler handler,
          std::optional<std::chrono::milliseconds> firstFrameTime = std::nullopt);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher();

  // Starts the thread; ThreadFailure when it cannot.
  Status start();
  // From the streaming thread: a frame came.
  void frameArrived() { frameArrived_.store(true, std::memory_order_relaxed); }
  // From any thread but the watcher's: wakes the watcher, which calls its
  // handler with Done and ends.
  void requestEnd();
  // Ends the thread without calling the handler (unless it already runs)
  // and waits for it. Idempotent.
  void stop();

 private:
  void run();
  void wake();
  Status removalOfDevice();
  Status firstFrameOverdue() const;

  GstPtr<GstBus> pipelineBus_;
  GstPtr<GstBus> monitorBus_;
  GstPtr<GstDevice> device_;
  Handler handler_;
  std::optional<std::chrono::milliseconds> firstFrameTime_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<bool> frameArrived_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> endRequested_{false};
  std::thread thread_;
};

}  // namespace capture
