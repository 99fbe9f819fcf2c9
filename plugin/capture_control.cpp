// Capture control: the engine's lifecycle, devices and modes, single grabs
// and streaming into the frame buffer.
#include <cstdio>
#include <cstring>
#include <new>

#include "capture/engine_factory.h"
#include "plugin/UnityTobrel.h"
#include "plugin/export_guard.h"
#include "plugin/plugin_state.h"

namespace tobrel {
namespace {

using capture::Status;

// Size of every text buffer the host passes, terminator included.
constexpr std::size_t kTextBytes = 256;

capture::ImageFormat formatOf(int colour) {
  return colour != 0 ? capture::ImageFormat::Colour : capture::ImageFormat::Grey;
}

// A failed count query or connect leaves no engine; the host calls init again.
void tearDownEngine(PluginState& s) {
  if (!s.engine) return;
  s.engine->shutDown();
  capture::EngineFactory::instance().destroyEngine(s.engine);
}

// Stores the applied mode's size in the state and in the host's size array.
// A new size frees the frame buffer, whose size was fixed by its first frame,
// so that the next frame allocates one of the right size.
void applyFrameSize(PluginState& s, const capture::VideoMode& mode, int* size) {
  {
    std::lock_guard lock(s.frameMutex);
    if (mode.width != s.frameWidth || mode.height != s.frameHeight) {
      s.frameBytes.reset();
      s.frameBytesPerPixel = 0;
    }
    s.frameWidth = mode.width;
    s.frameHeight = mode.height;
  }
  size[0] = mode.width;
  size[1] = mode.height;
}

// Copies one streamed image into the frame buffer, allocating it at the
// first frame. An image of another size or format than the buffer's is not
// copied; a buffer that cannot be allocated drops the frame.
void copyIntoFrameBuffer(const capture::CaptureImage& image) {
  PluginState& s = pluginState();
  const int bytesPerPixel = image.bytesPerPixel();
  std::unique_lock lock(s.frameMutex);
  const auto fits = [&] { return image.width() == s.frameWidth && image.height() == s.frameHeight; };
  if (!fits()) return;
  const std::size_t bytes = image.byteCount();
  if (!s.frameBytes) {
    // Allocated outside the guard: a reader never waits longer than one copy.
    lock.unlock();
    std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[bytes]);
    if (!fresh) return;
    lock.lock();
    if (s.frameBytes || !fits()) return;  // the host changed the buffer meanwhile
    s.frameBytesPerPixel = bytesPerPixel;
    s.frameBytes = std::move(fresh);
  } else if (s.frameBytesPerPixel != bytesPerPixel) {
    return;
  }
  std::memcpy(s.frameBytes.get(), image.pixelData(), bytes);
}

// The frame callback of every stream; see capture::FrameCallback.
bool onStreamFrame(Status status, const capture::CaptureImage* image, void* /*user*/) {
  // A failure ends delivery; the frame buffer keeps the last good frame.
  if (capture::failed(status)) return false;
  if (image) copyIntoFrameBuffer(*image);
  return true;
}

// Mode queries and selection report success only when something was filled
// in: with no device connected the engine answers informationally and
// fills nothing.
bool filled(Status status) { return status == Status::Done; }

}  // namespace
}  // namespace tobrel

using namespace tobrel;

extern "C" {

UNITYTOBREL_API bool UNITYTOBREL_CALL init(void) {
  return guarded(false, [] {
    PluginState& s = pluginState();
    auto& factory = capture::EngineFactory::instance();
    // An engine left from an earlier init is shut down, not leaked.
    if (s.engine) {
      s.engine->shutDown();
      factory.destroyEngine(s.engine);
    }
    s.engine = factory.createEngine();
    if (capture::succeeded(s.engine->startUp())) return true;
    // Start-up may have failed after starting (no camera): undo all of it.
    s.engine->shutDown();
    factory.destroyEngine(s.engine);
    return false;
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL release(void) {
  guarded([] {
    PluginState& s = pluginState();
    if (s.engine) {
      // Stops a running stream first: no frame is written after this.
      s.engine->disconnect();
      s.engine->shutDown();
      capture::EngineFactory::instance().destroyEngine(s.engine);
    }
    discardFrameBuffer();
    if (s.grabbedImage) capture::releaseImage(s.grabbedImage);
    s.streaming = false;
  });
}

UNITYTOBREL_API int UNITYTOBREL_CALL nrOfDevices(void) {
  return guarded(-1, [] {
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
  return guarded(false, [&] {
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
  return guarded(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !size) return false;
    if (capture::failed(s.engine->connect(device))) {
      tearDownEngine(s);
      return false;
    }
    if (!filled(s.engine->selectMode(0))) return false;
    capture::VideoMode mode;
    s.engine->currentMode(&mode);
    applyFrameSize(s, mode, size);
    return true;
  });
}

UNITYTOBREL_API int UNITYTOBREL_CALL nrOfSupportedModes(void) {
  return guarded(-1, [] {
    PluginState& s = pluginState();
    if (!s.engine) return -1;
    int count = 0;
    if (capture::failed(s.engine->modeCount(&count))) {
      tearDownEngine(s);
      return -1;
    }
    return count;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL getModeInfo(int mode, char* text) {
  return guarded(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !text) return false;
    capture::VideoMode info;
    if (!filled(s.engine->modeInfo(mode, &info))) return false;
    std::snprintf(text, kTextBytes, "%i x %i, %i Hz", info.width, info.height, info.rate);
    return true;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL getModeData(int mode, int* data) {
  return guarded(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !data) return false;
    capture::VideoMode info;
    if (!filled(s.engine->modeInfo(mode, &info))) return false;
    data[0] = info.width;
    data[1] = info.height;
    data[2] = info.rate;
    return true;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL setMode(int mode, int* size) {
  return guarded(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine || !size) return false;
    if (!filled(s.engine->selectMode(mode))) return false;
    capture::VideoMode info;
    s.engine->currentMode(&info);
    applyFrameSize(s, info, size);
    return true;
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL disconnectFromDevice(void) {
  return guarded(false, [] {
    PluginState& s = pluginState();
    if (!s.engine) return false;
    return capture::succeeded(s.engine->disconnect());
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL grabImage(int colour) {
  return guarded(false, [&] {
    PluginState& s = pluginState();
    if (s.streaming || !s.engine) return false;
    if (s.grabbedImage) capture::releaseImage(s.grabbedImage);
    return capture::succeeded(s.engine->grabSingleImage(formatOf(colour), &s.grabbedImage));
  });
}

UNITYTOBREL_API bool UNITYTOBREL_CALL startVideoStream(int colour) {
  return guarded(false, [&] {
    PluginState& s = pluginState();
    if (!s.engine) return false;
    if (capture::failed(s.engine->startCapture(formatOf(colour), &onStreamFrame, nullptr))) return false;
    s.streaming = true;
    if (s.grabbedImage) capture::releaseImage(s.grabbedImage);
    // A buffer left by a stream that was not stopped goes; the guard keeps
    // this from overlapping the new stream's first copy, and that frame's
    // successor allocates a buffer of the new format.
    discardFrameBuffer();
    return true;
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL stopVideoStream(void) {
  guarded([] {
    PluginState& s = pluginState();
    s.streaming = false;
    // Once stopCapture has returned no frame arrives, so the buffer can go.
    if (s.engine) s.engine->stopCapture();
    discardFrameBuffer();
  });
}

}  // extern "C"
