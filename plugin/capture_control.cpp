// Capture control: the engine's lifecycle, devices and modes, single grabs
// and streaming into the frame buffer.
#include <cstdio>
#include <utility>

#include "capture/engine_factory.h"
#include "plugin/UnityTobrel.h"
#include "plugin/export_guard.h"
#include "plugin/library_elements.h"
#include "plugin/plugin_state.h"

namespace tobrel {
namespace {

using capture::Status;

static_assert(static_cast<int>(StreamState::None) == TOBREL_STREAM_NONE &&
              static_cast<int>(StreamState::Waiting) == TOBREL_STREAM_WAITING &&
              static_cast<int>(StreamState::Delivering) == TOBREL_STREAM_DELIVERING &&
              static_cast<int>(StreamState::Ended) == TOBREL_STREAM_ENDED &&
              static_cast<int>(StreamState::Failed) == TOBREL_STREAM_FAILED);

// Size of every text buffer the host passes, terminator included.
constexpr std::size_t kTextBytes = 256;

capture::ImageFormat formatOf(int colour) {
  return colour != 0 ? capture::ImageFormat::Colour : capture::ImageFormat::Grey;
}

// A failed count query or connect leaves no engine; the host calls init
// again. Its stream ended with it.
void tearDownEngine(PluginState& s) {
  if (!s.engine) return;
  s.engine->shutDown();
  capture::EngineFactory::instance().destroyEngine(s.engine);
  s.frames.endStream();
}

// Applies the mode's size to the frame buffer and writes it to the host's
// size array.
void applyFrameSize(PluginState& s, const capture::VideoMode& mode, int* size) {
  s.frames.applySize(mode.width, mode.height);
  size[0] = mode.width;
  size[1] = mode.height;
}

// The frame callback of every stream; see capture::FrameCallback.
bool onStreamFrame(Status status, const capture::CaptureImage* image, void* /*user*/) {
  // A failure ends delivery; the frame buffer keeps the last good frame.
  if (capture::failed(status)) {
    pluginState().frames.noteSourceEnd(status != Status::EndOfStream);
    return false;
  }
  if (image) pluginState().frames.write(*image);
  return true;
}

}  // namespace
}  // namespace tobrel

using namespace tobrel;

extern "C" {

UNITYTOBREL_API bool UNITYTOBREL_CALL init(void) {
  return exclusive(false, [] {
    PluginState& s = pluginState();
    auto& factory = capture::EngineFactory::instance();
    // An engine left from an earlier init is shut down, not leaked.
    if (s.engine) {
      s.engine->shutDown();
      factory.destroyEngine(s.engine);
    }
    // Virtual cameras may name the library's elements when the engine lists them.
    registerLibraryElements();
    s.engine = factory.createEngine();
    if (capture::succeeded(s.engine->startUp())) return true;
    // Start-up may have failed after starting (no camera): undo all of it.
    s.engine->shutDown();
    factory.destroyEngine(s.engine);
    return false;
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL release(void) {
  exclusive([] {
    PluginState& s = pluginState();
    if (s.engine) {
      // Stops a running stream first: no frame is written after this.
      s.engine->disconnect();
      s.engine->shutDown();
      capture::EngineFactory::instance().destroyEngine(s.engine);
    }
    s.frames.endStream();
    s.frames.releaseGrabbedImage();
    // A new run starts as the first did, whether or not the host called
    // cleanupARToolkit: no tracker set up, pattern ids from 0, no results,
    // ARToolKit's results and no boards.
    s.resetTracker();
  });
}

UNITYTOBREL_API int UNITYTOBREL_CALL nrOfDevices(void) {
  return exclusive(-1, [] {
    PluginState& s = pluginState();
    if (!s.engine) return -1;
    int count = 0;
    if (capture::failed(s.engine->deviceCount(&count))) {
      tearDownEngine(s);
      return -1;
    }
    return count;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL getDeviceInfo(int device, char* name) {
  return exclusive(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !name) return false;
    capture::DeviceEntry entry;
    if (capture::failed(s.engine->deviceInfo(device, &entry))) return false;
    // A longer name is cut to 255 bytes.
    std::snprintf(name, kTextBytes, "%s", entry.name.c_str());
    return true;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL connectToDevice(int device, int* size) {
  return exclusive(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !size) return false;
    const Status connected = s.engine->connect(device);
    // The device streamed before has been disconnected, and its stream
    // stopped: nothing of it stays in view (no frame, no count, not
    // streaming), so the new device grabs and streams at once.
    if (!s.engine->capturing()) s.frames.endStream();
    if (capture::failed(connected)) {
      tearDownEngine(s);
      return false;
    }
    if (capture::failed(s.engine->selectMode(0))) return false;
    capture::VideoMode mode;
    s.engine->currentMode(&mode);
    applyFrameSize(s, mode, size);
    return true;
  });
}

UNITYTOBREL_API int UNITYTOBREL_CALL nrOfSupportedModes(void) {
  return exclusive(-1, [] {
    PluginState& s = pluginState();
    if (!s.engine) return -1;
    int count = 0;
    const Status status = s.engine->modeCount(&count);
    // Without a device there are no modes.
    if (status == Status::NoDeviceConnected) return 0;
    if (capture::failed(status)) {
      tearDownEngine(s);
      return -1;
    }
    return count;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL getModeInfo(int mode, char* text) {
  return exclusive(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !text) return false;
    capture::VideoMode info;
    if (capture::failed(s.engine->modeInfo(mode, &info))) return false;
    std::snprintf(text, kTextBytes, "%i x %i, %i Hz", info.width, info.height, info.rate);
    return true;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL getModeData(int mode, int* data) {
  return exclusive(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !data) return false;
    capture::VideoMode info;
    if (capture::failed(s.engine->modeInfo(mode, &info))) return false;
    data[0] = info.width;
    data[1] = info.height;
    data[2] = info.rate;
    return true;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL setMode(int mode, int* size) {
  return exclusive(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !size) return false;
    if (capture::failed(s.engine->selectMode(mode))) return false;
    capture::VideoMode info;
    s.engine->currentMode(&info);
    applyFrameSize(s, info, size);
    return true;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL disconnectFromDevice(void) {
  return exclusive(false, [] {
    PluginState& s = pluginState();
    if (!s.engine) return false;
    const Status status = s.engine->disconnect();
    // The stream ended with the device, as stopVideoStream would end it.
    if (!s.engine->capturing()) s.frames.endStream();
    return capture::succeeded(status);
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL grabImage(int colour) {
  return exclusive(false, [&] {
    PluginState& s = pluginState();
    if (s.frames.streaming() || !s.engine) return false;
    // The old image goes first: a failed grab leaves none.
    s.frames.releaseGrabbedImage();
    capture::CaptureImagePtr image;
    const Status status = s.engine->grabSingleImage(formatOf(colour), &image);
    s.frames.setGrabbedImage(std::move(image));
    return capture::succeeded(status);
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL startVideoStream(int colour) {
  return exclusive(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine) return false;
    // A stream that was not stopped ends first (starting a capture would end
    // it too): none of its frames may arrive once the buffer waits for the
    // new stream's. Its last frame goes stale rather than away, so that the
    // new stream's first frame, which may come before startCapture returns,
    // is kept, and a start that fails leaves the last frame readable.
    s.engine->stopCapture();
    s.frames.beginStream();
    if (capture::failed(s.engine->startCapture(formatOf(colour), &onStreamFrame, nullptr))) {
      s.frames.cancelStream();
      return false;
    }
    s.frames.commitStream();
    s.frames.releaseGrabbedImage();
    return true;
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL stopVideoStream(void) {
  exclusive([] {
    PluginState& s = pluginState();
    s.frames.setStreaming(false);
    // Once stopCapture has returned no frame arrives, so the buffer can go.
    if (s.engine) s.engine->stopCapture();
    s.frames.endStream();
  });
}

UNITYTOBREL_API int64_t UNITYTOBREL_CALL tobrelFrameCount(void) {
  return guarded(std::int64_t{-1}, [] { return pluginState().frames.frameCount(); });
}

UNITYTOBREL_API int UNITYTOBREL_CALL tobrelStreamState(void) {
  return guarded(TOBREL_STREAM_NONE, [] { return static_cast<int>(pluginState().frames.streamState()); });
}

}  // extern "C"
