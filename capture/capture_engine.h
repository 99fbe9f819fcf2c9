// CaptureEngine: the capture kit's engine, on GStreamer.
//
// Lists the cameras (system cameras from a device monitor, then virtual
// cameras), connects one, lists and selects its modes, grabs single images
// and runs continuous captures into a frame callback. Every operation
// returns a Status (capture/status.h): negative a failure, zero done,
// positive done with nothing to do.
//
// States, and the calls each allows (any other call changes nothing and
// returns the status named):
//
//   Stopped    made, or after shutDown(). startUp() -> Started.
//              deviceCount, deviceInfo, connect, disconnect,
//              grabSingleImage, startCapture: NotStarted; the mode calls:
//              NoDeviceConnected; shutDown: AlreadyStopped; stopCapture:
//              NotCapturing.
//   Started    the devices listed (perhaps none), none connected.
//              deviceCount, deviceInfo; connect(i) -> Connected;
//              shutDown() -> Stopped. The mode calls, grabSingleImage and
//              startCapture: NoDeviceConnected; disconnect:
//              AlreadyDisconnected.
//   Connected  a device and its modes; a mode selected or not yet.
//              modeCount, modeInfo, selectMode, currentMode;
//              grabSingleImage (NoModeSelected until a mode is);
//              startCapture -> Capturing (NoModeSelected likewise);
//              disconnect() -> Started; connect(j) disconnects first;
//              shutDown() disconnects, -> Stopped.
//   Capturing  a capture started, delivering frames to its callback until it
//              ends on its own (the source ended or failed, the device went)
//              or is stopped. stopCapture() -> Connected; startCapture ends
//              it and starts another; disconnect, connect and shutDown stop
//              it first. selectMode: CaptureRunning while it still runs;
//              grabSingleImage: CaptureRunning, even once it has ended.
//
// Threads: all operations are called from one thread at a time (the host's).
// A running capture calls its frame callback on GStreamer's streaming thread
// and, at most once, on the engine's watcher thread.
#pragma once

#include <memory>

#include "capture/capture_image.h"
#include "capture/frame_callback.h"
#include "capture/status.h"
#include "capture/video_mode.h"

namespace capture {

// Longest wait of grabSingleImage for a frame.
inline constexpr int kGrabTimeoutMs = 10000;

class CaptureEngine {
 public:
  CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;
  // Stops a capture, disconnects and shuts down whatever is still running.
  ~CaptureEngine();

  // Initialises GStreamer (once per process), starts the device monitor and
  // lists the devices. AlreadyStarted when started; NoDevices when there is
  // no camera at all (the engine then stays started, with an empty list).
  Status startUp();
  // Disconnects (a failure there is returned and the engine stays up), stops
  // the monitor, forgets the devices. AlreadyStopped when not started.
  Status shutDown();
  bool started() const;

  // NotStarted (nothing stored) when not started.
  Status deviceCount(int* count) const;
  // IndexOutOfRange outside 0 to count - 1; NotStarted when not started.
  Status deviceInfo(int index, DeviceEntry* entry) const;

  // Disconnects a connected device first, then connects device `index` and
  // lists its modes (a device without usable caps has none). No mode is
  // selected yet.
  Status connect(int index);
  // NoDeviceConnected (nothing stored) without a device.
  Status modeCount(int* count) const;
  Status modeInfo(int index, VideoMode* mode) const;
  // Makes mode `index` the one that grabs and captures use. CaptureRunning
  // while a capture runs (a running pipeline keeps its format), not once it
  // has ended on its own.
  Status selectMode(int index);
  // The mode selected last, all zero when none since the connect.
  Status currentMode(VideoMode* mode) const;
  // Stops a running capture, forgets the device, its modes and the current
  // mode. NotStarted when not started; AlreadyDisconnected without a
  // device.
  Status disconnect();

  // Sets *image to null, then runs the pipeline for one frame (at most
  // kGrabTimeoutMs), stops it and stores the frame in `format` (Colour or
  // Grey) with one reference owned by the caller. CaptureRunning while a
  // capture runs.
  Status grabSingleImage(ImageFormat format, CaptureImagePtr* image);
  // Ends a running capture first, then starts one delivering frames in
  // `format` to `callback`. Returns without waiting for a frame; a capture
  // whose first frame has not come within kGrabTimeoutMs ends, its callback
  // told Timeout.
  Status startCapture(ImageFormat format, FrameCallback callback, void* user);
  // Ends the watcher, stops the pipeline; once it returns the callback is
  // not called again. NotCapturing when none runs.
  Status stopCapture();
  bool capturing() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace capture
