// Test helpers for every subsystem: virtual cameras through
// TOBREL_VIRTUAL_CAMERAS, a plug-in session that ends with release(), raw
// frame files with known pixels, and waiting for a condition.
//
// Link the plug-in (UnityTobrel, or its sources) beside this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "plugin/UnityTobrel.h"

namespace tobrel::test {

using namespace std::chrono_literals;

// One entry of TOBREL_VIRTUAL_CAMERAS: NAME|SOURCE|MODES, MODES such as
// "640x480@30,320x240@15".
inline std::string virtualCamera(const std::string& name, const std::string& source, const std::string& modes) {
  return name + "|" + source + "|" + modes;
}

// A camera that blinks between black and white frames at 1000 frames per
// second: the stress tests read and detect while it writes, so that a call
// overlapping the copy of a frame shows part of two.
inline std::string blinkingCamera(int width, int height) {
  return virtualCamera("blink", "videotestsrc pattern=blink",
                       std::to_string(width) + "x" + std::to_string(height) + "@1000");
}

// Sets TOBREL_VIRTUAL_CAMERAS to `entries` (joined with ';'); an empty text
// unsets it. The engine reads it at start-up, so call it before init(). On
// Windows only the process environment changes, as when a C# host calls
// Environment.SetEnvironmentVariable, not the C runtime's copy.
inline void setVirtualCameras(const std::string& entries) {
  if (entries.empty()) {
    platform::unsetEnvironmentVariable("TOBREL_VIRTUAL_CAMERAS");
  } else {
    platform::setEnvironmentVariable("TOBREL_VIRTUAL_CAMERAS", entries);
  }
}

inline std::string joinCameras(const std::vector<std::string>& entries) {
  std::string joined;
  for (const auto& entry : entries) joined += (joined.empty() ? "" : ";") + entry;
  return joined;
}

// Sets the virtual cameras and calls init(); calls release() when it ends,
// so that a failing test leaves no stream running.
class PluginSession {
 public:
  explicit PluginSession(const std::string& cameras) {
    setVirtualCameras(cameras);
    initialised_ = init();
  }
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;
  ~PluginSession() { release(); }

  bool initialised() const { return initialised_; }

  // Connects `device`; its mode 0 size lands in size().
  bool connect(int device = 0) { return connectToDevice(device, size_); }
  int width() const { return size_[0]; }
  int height() const { return size_[1]; }

 private:
  bool initialised_ = false;
  int size_[2] = {0, 0};
};

// Polls `condition` every millisecond until it holds (true) or `timeout`
// has passed (false).
template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout = 5000ms) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Calls `step` again and again for `duration`, as fast as it returns: the
// number of calls, or -1 as soon as one returns false.
template <class Step>
int repeatFor(std::chrono::milliseconds duration, Step&& step) {
  int calls = 0;
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    if (!step()) return -1;
    ++calls;
  }
  return calls;
}

// Packed RGB pixels, rows top first.
struct RgbFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;  // width * height * 3

  std::uint8_t* pixel(int x, int y) { return &bytes[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// A frame whose pixel (x, y) is (f(x, y), g(x, y), b) for easy checking:
// red 10 x + frameNumber, green 10 y, blue 200.
inline RgbFrame gradientFrame(int width, int height, int frameNumber = 0) {
  RgbFrame frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = frame.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(10 * x + frameNumber);
      p[1] = static_cast<std::uint8_t>(10 * y);
      p[2] = 200;
    }
  }
  return frame;
}

// A file of raw RGB frames, removed with the object, and the virtual-camera
// source that plays it once at `rate` frames per second (then the stream
// ends). The frames keep their exact bytes as long as the camera's mode has
// their size.
class RawFramesFile {
 public:
  RawFramesFile(const std::vector<RgbFrame>& frames, int rate = 30) : rate_(rate) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("tobrel-frames-" + std::to_string(platform::processId()) + "-" + std::to_string(counter++) + ".rgb");
    std::ofstream out(path_, std::ios::binary);
    for (const RgbFrame& frame : frames) {
      out.write(reinterpret_cast<const char*>(frame.bytes.data()), static_cast<std::streamsize>(frame.bytes.size()));
    }
    if (!frames.empty()) {
      width_ = frames.front().width;
      height_ = frames.front().height;
    }
  }
  RawFramesFile(const RawFramesFile&) = delete;
  RawFramesFile& operator=(const RawFramesFile&) = delete;
  ~RawFramesFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  void remove() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  std::string source() const {
    return "filesrc location=" + platform::launchPath(path_) +
           " ! rawvideoparse format=rgb width=" + std::to_string(width_) + " height=" + std::to_string(height_) +
           " framerate=" + std::to_string(rate_) + "/1 plane-strides=<" + std::to_string(width_ * 3) + ">";
  }
  std::string mode() const {
    return std::to_string(width_) + "x" + std::to_string(height_) + "@" + std::to_string(rate_);
  }

 private:
  std::filesystem::path path_;
  int width_ = 0;
  int height_ = 0;
  int rate_;
};

}  // namespace tobrel::test
