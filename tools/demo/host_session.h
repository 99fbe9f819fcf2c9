// The plug-in's lifecycle as a host drives it, with the teardown calls made
// in their order (cleanupARToolkit, stopVideoStream, disconnectFromDevice,
// release) for whatever was set up, also when a run stops early.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace demo {

struct ModeData {
  int width = 0;
  int height = 0;
  int rate = 0;
  std::string text;  // as getModeInfo writes it
};

class HostSession {
 public:
  HostSession() = default;
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;
  ~HostSession() { teardown(); }

  bool init();
  std::vector<std::string> devices();  // empty when the count fails
  bool connect(int device, int size[2]);
  std::vector<ModeData> modes();
  bool setMode(int mode, int size[2]);
  bool startStream(bool colour);
  // Stops the stream and starts it again in the same format (the tracker
  // stays set up): a clip or the scene camera then plays from its start.
  bool restartStream();
  bool setUpTracker(const std::string& cameraFile, int width, int height);
  bool loadPattern(const std::string& file);
  // Ends the run: each teardown call for what is set up, in order.
  void teardown();

  bool colour() const { return colour_; }

 private:
  bool initialised_ = false;
  bool connected_ = false;
  bool streaming_ = false;
  bool tracker_ = false;
  bool colour_ = true;
};

// Pictures and stamps of the current frame, read through the exports.
class FrameReader {
 public:
  FrameReader(int width, int height) : width_(width), height_(height) {}

  // True once the stream has delivered a frame (getPixel writes).
  bool hasFrame() const;
  // The scene camera's frame number drawn into the picture, if any.
  std::optional<std::uint32_t> stamp() const;
  // Fills the host colour array (colour stream); false when nothing was written.
  bool fillColours(std::vector<float>& colours) const;
  // The current picture as RGB bytes: from `colours` after a fill, or pixel
  // by pixel with getPixel (grey stream).
  cv::Mat pictureFromColours(const std::vector<float>& colours) const;
  cv::Mat pictureFromPixels() const;
  static std::optional<std::uint32_t> stampOfPicture(const cv::Mat& rgb);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
};

}  // namespace demo
