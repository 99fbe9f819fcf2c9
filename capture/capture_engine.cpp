/*
 * Drives cameras through a chain of states kept in one Impl: startUp fills the device list,
 * connect takes one entry and lists its modes, selectMode stores an index, and a grab or capture
 * builds a new pipeline from that device and mode. Operations test the state they need first and
 * report a refusal as a Status. A grab runs its pipeline to the end inside the call, while a
 * capture lives on in a CaptureSession until it is stopped. Teardown goes the other way: capture,
 * device, then list.
 */
#include "capture/capture_engine.h"

#include <chrono>
#include <optional>
#include <vector>

#include "capture/capture_session.h"
#include "capture/device_list.h"
#include "capture/gstreamer_runtime.h"
#include "capture/mode_list.h"
#include "capture/pipeline.h"
#include "capture/sample_image.h"
#include "capture/virtual_cameras.h"

namespace capture {
namespace {

// The connected camera, with its own reference to the device and a copy of the name, so it does
// not lean on its entry in the device list.
struct ConnectedDevice {
  std::string name;
  GstPtr<GstDevice> device;
  std::vector<Mode> modes;
  int current = -1;  // index of the selected mode, -1 for none
};

// The sign is tested before the cast, so -1, the mark for no mode, is refused before it can become
// a huge unsigned value. With a count of 3, indexes 0 to 2 pass; with 0 none does.
bool validIndex(int index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

bool deliverable(ImageFormat format) { return format == ImageFormat::Colour || format == ImageFormat::Grey; }

}  // namespace

// A capture implies a connected device, and a connected device implies started. The mode calls
// rely on this and test just `connected`.
struct CaptureEngine::Impl {
  bool started = false;
  DeviceMonitor* monitor = nullptr;  // the process's (processDeviceMonitor), while started
  std::vector<Device> devices;
  std::optional<ConnectedDevice> connected;
  // Declared last, so destroyed first: a capture ends before the device and
  // the monitor it uses go.
  std::unique_ptr<CaptureSession> capture;

  // The pointer goes into the connected device's mode list, so it must not be used after a
  // disconnect.
  const Mode* currentMode() const {
    if (!connected || !validIndex(connected->current, connected->modes.size())) return nullptr;
    return &connected->modes[static_cast<std::size_t>(connected->current)];
  }
};

CaptureEngine::CaptureEngine() : impl_(std::make_unique<Impl>()) {}

CaptureEngine::~CaptureEngine() {
  stopCapture();
  shutDown();
}

bool CaptureEngine::started() const { return impl_->started; }
// Stays true for a capture that ended on its own, until stopCapture or a call that makes it drops
// the session.
bool CaptureEngine::capturing() const { return impl_->capture != nullptr; }

Status CaptureEngine::startUp() {
  Impl& s = *impl_;
  if (s.started) return Status::AlreadyStarted;
  // Where a DirectShow kit initialises COM and builds a filter graph with a
  // sample grabber, this engine initialises GStreamer (once per process; COM
  // has no counterpart) and builds a pipeline ending in an RGB-only appsink
  // for every grab or capture (pipeline.h).
  if (!ensureGStreamer()) return Status::GStreamerUnavailable;
  // A monitor that cannot start (no provider) only means no system cameras.
  s.monitor = &processDeviceMonitor();
  s.monitor->start();
  // Set before the listing and kept when the list is empty, so another startUp after NoDevices
  // gives AlreadyStarted; listing again takes a shutDown first.
  s.started = true;
  s.devices = enumerateDevices(*s.monitor);
  return s.devices.empty() ? Status::NoDevices : Status::Done;
}

Status CaptureEngine::shutDown() {
  Impl& s = *impl_;
  Status status = Status::Done;
  if (s.connected) {
    status = disconnect();
    if (failed(status)) return status;
  }
  if (!s.started) return Status::AlreadyStopped;
  s.capture.reset();
  s.devices.clear();
  // The monitor runs on for the next engine.
  s.monitor = nullptr;
  s.started = false;
  return status;
}

Status CaptureEngine::deviceCount(int* count) const {
  const Impl& s = *impl_;
  if (!s.started) return Status::NotStarted;
  if (!count) return Status::InvalidArgument;
  *count = static_cast<int>(s.devices.size());
  return Status::Done;
}

Status CaptureEngine::deviceInfo(int index, DeviceEntry* entry) const {
  const Impl& s = *impl_;
  if (!s.started) return Status::NotStarted;
  if (!entry) return Status::InvalidArgument;
  if (!validIndex(index, s.devices.size())) return Status::IndexOutOfRange;
  entry->name = s.devices[static_cast<std::size_t>(index)].name;
  return Status::Done;
}

Status CaptureEngine::connect(int index) {
  Impl& s = *impl_;
  if (!s.started) return Status::NotStarted;
  if (s.connected) {
    // The old device goes before the new index is checked, so an index out of range still leaves
    // the engine with no device connected.
    if (const Status status = disconnect(); failed(status)) return status;
  }
  if (!validIndex(index, s.devices.size())) return Status::IndexOutOfRange;
  const Device& device = s.devices[static_cast<std::size_t>(index)];
  // A device that cannot make its source element cannot be connected.
  if (GstPtr<GstElement> source = sinkFloating(gst_device_create_element(device.device.get(), nullptr)); !source) {
    return Status::PipelineFailure;
  }
  GstPtr<GstCaps> caps(gst_device_get_caps(device.device.get()));
  s.connected = ConnectedDevice{device.name, shareObject(device.device.get()), listModes(caps.get()), -1};
  return Status::Done;
}

Status CaptureEngine::modeCount(int* count) const {
  const Impl& s = *impl_;
  if (!s.connected) return Status::NoDeviceConnected;
  if (!count) return Status::InvalidArgument;
  *count = static_cast<int>(s.connected->modes.size());
  return Status::Done;
}

Status CaptureEngine::modeInfo(int index, VideoMode* mode) const {
  const Impl& s = *impl_;
  if (!s.connected) return Status::NoDeviceConnected;
  if (!mode) return Status::InvalidArgument;
  if (!validIndex(index, s.connected->modes.size())) return Status::IndexOutOfRange;
  *mode = s.connected->modes[static_cast<std::size_t>(index)].info;
  return Status::Done;
}

Status CaptureEngine::selectMode(int index) {
  Impl& s = *impl_;
  if (!s.connected) return Status::NoDeviceConnected;
  if (!validIndex(index, s.connected->modes.size())) return Status::IndexOutOfRange;
  // A running pipeline keeps its format; one that has ended runs no more.
  if (s.capture && !s.capture->ended()) return Status::CaptureRunning;
  // Takes effect at the next grab or startCapture, which read the mode when they build their
  // pipeline.
  s.connected->current = index;
  return Status::Done;
}

Status CaptureEngine::currentMode(VideoMode* mode) const {
  const Impl& s = *impl_;
  if (!s.connected) return Status::NoDeviceConnected;
  if (!mode) return Status::InvalidArgument;
  // No selection is not an error here: the call returns Done with a zeroed mode.
  const Mode* current = s.currentMode();
  *mode = current ? current->info : VideoMode{};
  return Status::Done;
}

Status CaptureEngine::disconnect() {
  Impl& s = *impl_;
  if (!s.started) return Status::NotStarted;
  // Comes before the device is dropped, since a running session still uses it; NotCapturing just
  // means there was nothing to stop.
  stopCapture();
  if (!s.connected) return Status::AlreadyDisconnected;
  s.connected.reset();
  return Status::Done;
}

Status CaptureEngine::grabSingleImage(ImageFormat format, CaptureImagePtr* image) {
  Impl& s = *impl_;
  if (!image) return Status::InvalidArgument;
  // Cleared ahead of the state checks, so a refused or failed grab leaves the caller with null,
  // not an earlier image.
  image->reset();
  if (!s.started) return Status::NotStarted;
  if (s.capture) return Status::CaptureRunning;
  if (!s.connected) return Status::NoDeviceConnected;
  if (!deliverable(format)) return Status::InvalidArgument;
  const Mode* mode = s.currentMode();
  if (!mode) return Status::NoModeSelected;

  Status status = Status::Done;
  const std::unique_ptr<Pipeline> pipeline = Pipeline::build(s.connected->device.get(), *mode, &status);
  if (!pipeline) return status;
  if (!pipeline->play()) return Status::PipelineFailure;
  GstPtr<GstSample> sample = pipeline->waitForSample(std::chrono::milliseconds(kGrabTimeoutMs), &status);
  // The image outlives the pipeline: a system camera's memory, which goes
  // with its pipeline, is copied before the pipeline stops.
  const SampleSharing sharing =
      isVirtualCamera(s.connected->device.get()) ? SampleSharing::kShareSystemMemory : SampleSharing::kCopy;
  std::unique_ptr<CaptureImage> made =
      sample ? imageFromSample(sample.get(), format, &status, nullptr, sharing) : nullptr;
  // After a sample or a timeout the pipeline may still be running and gets a full stop. In the
  // remaining case the wait ended without either, and stopEnded is used, as when a capture ends on
  // its own.
  if (sample || status == Status::Timeout) {
    pipeline->stop();
  } else {
    pipeline->stopEnded();
  }
  // The status comes from the wait when no sample arrived, otherwise from the conversion.
  if (!made) return status;
  *image = CaptureImagePtr(std::move(made));
  return Status::Done;
}

Status CaptureEngine::startCapture(ImageFormat format, FrameCallback callback, void* user) {
  Impl& s = *impl_;
  if (!s.started) return Status::NotStarted;
  if (!s.connected) return Status::NoDeviceConnected;
  if (!callback || !deliverable(format)) return Status::InvalidArgument;
  const Mode* mode = s.currentMode();
  if (!mode) return Status::NoModeSelected;
  // Placed after the checks, so a refused call leaves a running capture alone. Once past this
  // point the old capture is gone, even if the new one fails to start.
  stopCapture();
  Status status = Status::Done;
  s.capture =
      CaptureSession::start(s.connected->device.get(), *mode, format, callback, user, s.monitor->bus(), &status);
  return s.capture ? Status::Done : status;
}

// The frame callback must not call this: a delivery holds the session's mutex, which stop() takes
// too. A callback ends its capture by returning false, and the host's thread still calls this
// afterwards to drop the session.
Status CaptureEngine::stopCapture() {
  Impl& s = *impl_;
  if (!s.capture) return Status::NotCapturing;
  s.capture->stop();
  s.capture.reset();
  return Status::Done;
}

}  // namespace capture
