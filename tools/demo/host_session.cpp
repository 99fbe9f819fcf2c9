/*
 * Drives the plug-in's exported functions and reads its current frame back through them.
 * HostSession records which set-up steps succeeded, and teardown uses those flags to undo just
 * these, in reverse order. The expected order is init, connect, startStream, then setUpTracker.
 * FrameReader holds only a picture size; it detects whether an export wrote anything by marking
 * the output beforehand and looking for the mark afterwards.
 */
#include "tools/demo/host_session.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "plugin/UnityTobrel.h"
#include "sim/scene_stamp.h"
#include "tools/demo/colour_byte.h"

namespace demo {
namespace {

// The plug-in's text calls are given no buffer length, so this must cover the longest text they
// write, with its terminator.
constexpr int kTextBytes = 256;
// A float the plug-in never writes into a colour or pixel array.
constexpr float kUnwritten = -1.0f;

}  // namespace

bool HostSession::init() {
  // The leading :: reaches the plug-in's function; without it the method would call itself.
  // setMode and loadPattern need it likewise.
  initialised_ = ::init();
  return initialised_;
}

std::vector<std::string> HostSession::devices() {
  std::vector<std::string> names;
  const int count = nrOfDevices();
  if (count < 0) {
    // Clearing the flag keeps teardown from releasing an engine that is already gone.
    initialised_ = false;  // a failed count tears the engine down
    return names;
  }
  for (int i = 0; i < count; ++i) {
    char name[kTextBytes] = {};
    // A device without a readable name still gets an entry, so a position in the list remains the
    // device's index.
    names.push_back(getDeviceInfo(i, name) ? name : "(no name)");
  }
  return names;
}

bool HostSession::connect(int device, int size[2]) {
  connected_ = connectToDevice(device, size);
  return connected_;
}

std::vector<ModeData> HostSession::modes() {
  std::vector<ModeData> list;
  const int count = nrOfSupportedModes();
  for (int i = 0; i < count; ++i) {
    ModeData mode;
    char text[kTextBytes] = {};
    int data[3] = {};
    // A failed query leaves its defaults, an empty text or zeros, and the entry is kept so that
    // positions match mode numbers. A negative count gives an empty list.
    if (getModeInfo(i, text)) mode.text = text;
    if (getModeData(i, data)) {
      mode.width = data[0];
      mode.height = data[1];
      mode.rate = data[2];
    }
    list.push_back(mode);
  }
  return list;
}

bool HostSession::setMode(int mode, int size[2]) { return ::setMode(mode, size); }

bool HostSession::startStream(bool colour) {
  streaming_ = startVideoStream(colour ? 1 : 0);
  // Remembered even if the start fails, so that restartStream can try the same format again.
  colour_ = colour;
  return streaming_;
}

bool HostSession::restartStream() {
  // If the new start fails, streaming_ becomes false, and teardown does not stop the stream a
  // second time.
  if (streaming_) stopVideoStream();
  return startStream(colour_);
}

bool HostSession::setUpTracker(const std::string& cameraFile, int width, int height) {
  tracker_ = initARToolkit(cameraFile.c_str(), width, height);
  return tracker_;
}

bool HostSession::loadPattern(const std::string& file) { return ::loadPattern(file.c_str()); }

void HostSession::teardown() {
  if (tracker_) cleanupARToolkit();
  if (streaming_) stopVideoStream();
  if (connected_) disconnectFromDevice();
  if (initialised_) release();
  // With the flags cleared a second call does nothing, so the destructor may follow an explicit
  // teardown.
  tracker_ = streaming_ = connected_ = initialised_ = false;
}

bool FrameReader::hasFrame() const {
  float rgb[3] = {kUnwritten, kUnwritten, kUnwritten};
  getPixel(0, 0, rgb);
  // Comparing floats exactly is sound here: an untouched value is still the very same constant.
  return rgb[0] != kUnwritten;
}

std::optional<std::uint32_t> FrameReader::stamp() const {
  namespace stamp = sim::scene_stamp;
  if (width_ < stamp::kWidth || height_ < stamp::kHeight) return std::nullopt;
  std::array<int, stamp::kBits> levels{};
  for (int b = 0; b < stamp::kBits; ++b) {
    float rgb[3] = {kUnwritten, kUnwritten, kUnwritten};
    // Reading each block at its centre keeps clear of the edges, where neighbouring blocks may
    // blend.
    getPixel(stamp::blockCentreX(b), stamp::blockCentreY(), rgb);
    if (rgb[0] == kUnwritten) return std::nullopt;
    // The level is the whole-number mean of the three bytes: 250, 251 and 253 give 251.
    levels[b] = (colourByte(rgb[0]) + colourByte(rgb[1]) + colourByte(rgb[2])) / 3;
  }
  return stamp::decode(levels);
}

bool FrameReader::fillColours(std::vector<float>& colours) const {
  // The array is filled with the mark once; before each call only its first
  // red is marked again, so that timing this call times the export and not
  // a refill of some 5 MB.
  const std::size_t size = static_cast<std::size_t>(width_) * height_ * 4;
  if (size == 0) return false;
  if (colours.size() != size) colours.assign(size, kUnwritten);
  colours[0] = kUnwritten;
  // Only the width is passed, so the reader's size must be that of the running stream.
  updateVideoImageColors(width_, colours.data());
  return colours[0] != kUnwritten;
}

cv::Mat FrameReader::pictureFromColours(const std::vector<float>& colours) const {
  cv::Mat rgb(height_, width_, CV_8UC3);
  for (int y = 0; y < height_; ++y) {
    auto* row = rgb.ptr<std::uint8_t>(y);
    // `colours` must hold a full picture of this reader's size. The fourth float of each pixel is
    // skipped.
    const float* source = colours.data() + static_cast<std::size_t>(y) * width_ * 4;
    for (int x = 0; x < width_; ++x) {
      for (int k = 0; k < 3; ++k) row[3 * x + k] = colourByte(source[4 * x + k]);
    }
  }
  return rgb;
}

cv::Mat FrameReader::pictureFromPixels() const {
  cv::Mat rgb(height_, width_, CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < height_; ++y) {
    auto* row = rgb.ptr<std::uint8_t>(y);
    for (int x = 0; x < width_; ++x) {
      // Set afresh for each pixel, so one that is not written does not repeat its neighbour.
      float pixel[3] = {0.0f, 0.0f, 0.0f};
      getPixel(x, y, pixel);
      for (int k = 0; k < 3; ++k) row[3 * x + k] = colourByte(pixel[k]);
    }
  }
  return rgb;
}

std::optional<std::uint32_t> FrameReader::stampOfPicture(const cv::Mat& rgb) {
  namespace stamp = sim::scene_stamp;
  // The type is checked because at<cv::Vec3b> below would misread any other pixel layout.
  if (rgb.cols < stamp::kWidth || rgb.rows < stamp::kHeight || rgb.type() != CV_8UC3) return std::nullopt;
  std::array<int, stamp::kBits> levels{};
  for (int b = 0; b < stamp::kBits; ++b) {
    // at() takes the row first, hence y before x. The levels are averaged as in stamp(), and
    // channel order does not affect them.
    const auto& pixel = rgb.at<cv::Vec3b>(stamp::blockCentreY(), stamp::blockCentreX(b));
    levels[b] = (pixel[0] + pixel[1] + pixel[2]) / 3;
  }
  return stamp::decode(levels);
}

}  // namespace demo
