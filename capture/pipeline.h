// The capture chain of one grab or one capture:
//   device source ! capsfilter (the mode) [! decodebin] ! videoconvert
//     ! videoscale ! appsink (packed 24-bit RGB of the mode's size)
// A live source's samples are handed on as they arrive; any other source's
// at their time stamps, so that a file or a still runs at the mode's rate.
// A pipeline is built for every run and torn down after it.
#pragma once

#include <chrono>
#include <memory>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "capture/gst_ptr.h"
#include "capture/mode_list.h"
#include "capture/status.h"

namespace capture {

class Pipeline {
 public:
  // Null with *why set when an element cannot be made or linked.
  static std::unique_ptr<Pipeline> build(GstDevice* device, const Mode& mode, Status* why);

  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline();

  // Sets the pipeline playing, paced to the clock unless its source is live;
  // false when the state change fails, or does not return within
  // kStateChangeTimeout (then the pipeline is given up: its change goes on
  // alone, and its sink delivers nothing more).
  bool play();
  // Back to the NULL state: returns once no streaming thread runs in it, or
  // after kStateChangeTimeout, the pipeline given up as by play().
  // Pauses first and waits up to kParkTimeout for the sink to hold a frame,
  // so that no streaming thread is between two frames while the elements
  // reset. Idempotent.
  void stop();
  // As stop(), without the wait: for a pipeline whose data no longer flow
  // (it failed, ended, or its sink refused the last sample).
  void stopEnded();

  GstBus* bus() const { return bus_.get(); }
  GstAppSink* sink() const { return sink_; }

  // Waits up to `timeout` for the next sample. Null with *why set to Timeout,
  // or to StreamError/EndOfStream/DeviceLost as soon as the bus reports it.
  GstPtr<GstSample> waitForSample(std::chrono::milliseconds timeout, Status* why);

 private:
  Pipeline() = default;

  GstPtr<GstElement> pipeline_;
  GstPtr<GstBus> bus_;
  GstAppSink* sink_ = nullptr;  // owned by pipeline_
  bool running_ = false;        // between play() and stop()
  bool abandoned_ = false;      // a state change did not return in time: never changed again

  // When a state change has not returned in time (`changed` false), gives
  // the pipeline up: true then.
  bool abandonedIfStuck(bool changed);
};

// Longest wait of Pipeline::stop for its streaming threads to come to rest.
inline constexpr std::chrono::milliseconds kParkTimeout{200};

// What a bus message means for a run: Done for a message that ends nothing,
// otherwise StreamError, EndOfStream or DeviceLost (an error reading from or
// opening the device).
Status statusOfMessage(GstMessage* message);

}  // namespace capture
