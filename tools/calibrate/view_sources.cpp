/*
 * Hands grey frames from a picture folder, a video clip or a live camera to a sink, one at a time
 * on the caller's thread, until the sink returns false or the source ends. Each reader first makes
 * sure its source can be opened, and fills `error` when it cannot. Live capture involves a second
 * thread: the engine's callback overwrites a one-frame mailbox, and the reading loop waits for a
 * new sequence number and copies the frame out. A slow sink therefore misses live frames instead
 * of queueing them, while folders and clips wait for it.
 */
#include "tools/calibrate/view_sources.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "capture/capture_engine.h"

namespace calibrate {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPreferredWidth = 640;
constexpr int kPreferredHeight = 480;
// The text of the `stopped` message in readLive spells out this duration, so change both together.
constexpr auto kFrameTimeout = std::chrono::seconds(10);

// Looks at the name alone, ignoring case: "A.JPG" gives ".jpg" and passes. Whether the content
// decodes is settled later by imread.
bool isPictureFile(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".png",  ".jpg",  ".jpeg", ".bmp", ".tif",
                                                    ".tiff", ".webp", ".pgm",  ".ppm", ".pnm"};
  std::string extension = path.extension().string();
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // a plain char may hold for non-ASCII letters.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return kExtensions.count(extension) != 0;
}

// The latest frame of a running capture, handed over from the streaming thread.
struct FrameMailbox {
  // Guards the fields below, which the streaming thread writes and readLive reads.
  std::mutex mutex;
  std::condition_variable arrived;
  cv::Mat frame;
  // Goes up by one per stored frame; the reader detects a new frame by comparing it with the last
  // number it took.
  long long sequence = 0;
  // Stays set once raised, so later good frames do not make receive() return true again.
  bool failed = false;

  static bool receive(capture::Status status, const capture::CaptureImage* image, void* user) {
    auto* self = static_cast<FrameMailbox*>(user);
    std::lock_guard lock(self->mutex);
    // Another pixel format counts as a failure too, because the copy below reads exactly one byte
    // per pixel.
    if (capture::failed(status) || image == nullptr || image->format() != capture::ImageFormat::Grey) {
      self->failed = true;
    } else {
      // Wraps the image's pixels without copying; the const_cast only satisfies cv::Mat's
      // constructor, as nothing writes through `view`.
      const cv::Mat view(image->height(), image->width(), CV_8UC1, const_cast<std::uint8_t*>(image->pixelData()));
      // A deep copy, so the mailbox does not depend on the image's memory after the callback
      // returns.
      view.copyTo(self->frame);
      ++self->sequence;
    }
    self->arrived.notify_all();
    return !self->failed;
  }
};

}  // namespace

bool readPictureFolder(const fs::path& folder, const FrameSink& sink,
                       const std::function<void(const std::string&)>& skipped, std::string& error) {
  std::error_code listError;
  if (!fs::is_directory(folder, listError)) {
    error = "no such folder: " + folder.string();
    return false;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, listError)) {
    if (entry.is_regular_file() && isPictureFile(entry.path())) files.push_back(entry.path());
  }
  // A folder that cannot be opened yields an iterator already at its end, so without this check it
  // would be reported as holding no pictures.
  if (listError) {
    error = "cannot list " + folder.string() + ": " + listError.message();
    return false;
  }
  if (files.empty()) {
    error = folder.string() + " holds no pictures (.png, .jpg, .bmp, .tif, .webp, .pgm, .ppm)";
    return false;
  }
  // Directory order is unspecified; sorting makes runs repeatable. The order is by character, so
  // "10.png" comes before "9.png".
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    cv::Mat grey;
    try {
      grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
      // Makes a throwing decoder look like imread's usual failure, an empty picture, so that one
      // test handles both.
      grey.release();
    }
    if (grey.empty()) {
      skipped(file.filename().string() + ": not a readable picture");
      continue;
    }
    if (!sink(grey, file.filename().string())) break;
  }
  return true;
}

bool readClip(const fs::path& clip, const FrameSink& sink, std::string& error) {
  std::error_code ignored;
  if (!fs::is_regular_file(clip, ignored)) {
    error = "no such file: " + clip.string();
    return false;
  }
  cv::VideoCapture video;
  try {
    video.open(clip.string());
  } catch (const cv::Exception&) {
  }
  if (!video.isOpened()) {
    error = "cannot read " + clip.string() + " as a video clip";
    return false;
  }
  cv::Mat frame;
  cv::Mat grey;
  int index = 0;
  while (video.read(frame) && !frame.empty()) {
    if (frame.channels() == 3) {
      cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    } else if (frame.channels() == 1) {
      // Shares the pixels of `frame`, which the next read may overwrite; a sink that keeps the
      // picture must clone it.
      grey = frame;
    } else {
      continue;
    }
    // The index advances before the sink answers, so a sink that stops at "frame 0" still leaves
    // it at 1 and the clip counts as read.
    if (!sink(grey, "frame " + std::to_string(index++))) break;
  }
  if (index == 0) {
    error = "no frame could be decoded from " + clip.string();
    return false;
  }
  return true;
}

bool readLive(const LiveCamera& camera, const FrameSink& sink, const std::function<void(const std::string&)>& describe,
              std::string& stopped, std::string& error) {
  capture::CaptureEngine engine;
  if (capture::failed(engine.startUp())) {
    error = "no camera: none attached and none named in TOBREL_VIRTUAL_CAMERAS";
    return false;
  }
  int count = 0;
  engine.deviceCount(&count);
  if (camera.device < 0 || camera.device >= count) {
    error = "no camera " + std::to_string(camera.device) + ": there are " + std::to_string(count);
    return false;
  }
  const int index = camera.device;
  capture::DeviceEntry entry;
  engine.deviceInfo(index, &entry);
  if (capture::failed(engine.connect(index))) {
    error = "cannot connect camera " + std::to_string(camera.device);
    return false;
  }
  int modes = 0;
  engine.modeCount(&modes);
  if (modes <= 0) {
    error = "the camera offers no modes";
    return false;
  }
  std::vector<capture::VideoMode> list(modes);
  for (int m = 0; m < modes; ++m) engine.modeInfo(m, &list[m]);
  int mode = 0;
  if (camera.mode) {
    if (*camera.mode >= modes) {
      error = "no mode " + std::to_string(*camera.mode) + ": the camera has " + std::to_string(modes);
      return false;
    }
    mode = *camera.mode;
  } else {
    // Takes the first match: with 1280 x 720, 640 x 480, 640 x 480 it picks mode 1.
    for (int m = 0; m < modes; ++m) {
      if (list[m].width == kPreferredWidth && list[m].height == kPreferredHeight) {
        mode = m;
        break;
      }
    }
  }
  if (capture::failed(engine.selectMode(mode))) {
    error = "the camera refused mode " + std::to_string(mode);
    return false;
  }
  // The streaming thread holds this address, so the mailbox must outlive the capture;
  // stopCapture() below runs before it leaves scope.
  FrameMailbox mailbox;
  if (capture::failed(engine.startCapture(capture::ImageFormat::Grey, &FrameMailbox::receive, &mailbox))) {
    error = "the camera refused to stream";
    return false;
  }
  describe(entry.name + ", mode " + std::to_string(mode) + ": " + std::to_string(list[mode].width) + " x " +
           std::to_string(list[mode].height) + ", " + std::to_string(list[mode].rate) + " Hz");
  const auto end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(camera.seconds));
  // Sequence number of the last frame taken, not a count of frames handed on: if five arrive while
  // the sink works on frame 3, the next one is frame 8.
  long long seen = 0;
  while (Clock::now() < end) {
    cv::Mat frame;
    {
      std::unique_lock lock(mailbox.mutex);
      // The wait never runs past the end of the session: with 4 seconds left it lasts at most 4,
      // not 10.
      const auto deadline = std::min(end, Clock::now() + kFrameTimeout);
      // The predicate covers spurious wake-ups and a frame that arrived before the wait began.
      mailbox.arrived.wait_until(lock, deadline, [&] { return mailbox.failed || mailbox.sequence != seen; });
      // The last frame before a stop is still taken.
      if (mailbox.sequence == seen) {
        // When neither branch applies, the session's time simply ran out and `stopped` stays as it
        // was.
        if (mailbox.failed) {
          stopped = "the camera stopped streaming after " + std::to_string(seen) + " frames";
        } else if (Clock::now() < end) {
          stopped = "the camera delivered no frame for 10 seconds, after " + std::to_string(seen) + " frames";
        }
        break;
      }
      seen = mailbox.sequence;
      // Cloned under the lock, because receive() reuses the mailbox's buffer; the sink then works
      // unlocked and does not hold up the streaming thread.
      frame = mailbox.frame.clone();
    }
    if (!sink(frame, "frame " + std::to_string(seen))) break;
  }
  engine.stopCapture();
  engine.disconnect();
  engine.shutDown();
  if (seen == 0) {
    error = stopped.empty() ? "the camera delivered no frame" : stopped;
    return false;
  }
  return true;
}

}  // namespace calibrate
