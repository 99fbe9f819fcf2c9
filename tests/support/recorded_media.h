// Recorded media that the tests make themselves with GStreamer: short clips
// in the containers and codecs that phones and cameras write, and still
// pictures. Each file is removed with its object.
//
// Link GStreamer beside this header (tobrel_capture brings it).
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gst/gst.h>

#include "platform/environment.h"
#include "platform/path_text.h"

namespace tobrel::test {

// Runs `description` until its stream ends, at most `timeout`: empty on
// success, else what went wrong.
inline std::string runToEnd(const std::string& description, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return "GStreamer cannot start";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  std::string result;
  if (error) {
    result = error->message;
    g_error_free(error);
  }
  if (!pipeline) return result.empty() ? "no pipeline" : result;
  GstBus* bus = gst_element_get_bus(pipeline);
  if (result.empty() && gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    result = "cannot play";
  }
  if (result.empty()) {
    const auto ending = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(std::chrono::nanoseconds(timeout).count()), ending);
    if (!message) {
      result = "did not end in time";
    } else {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        result = failure ? failure->message : "error";
        if (failure) g_error_free(failure);
      }
      gst_message_unref(message);
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return result;
}

// A file written by a GStreamer pipeline in the temporary folder, removed
// with the object.
class MediaFile {
 public:
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // Empty when the file was written.
  const std::string& error() const { return error_; }
  std::string path() const { return path_.string(); }
  // The path as a launch description takes it (forward slashes).
  std::string launchPath() const { return platform::launchPath(path_); }

 protected:
  explicit MediaFile(const std::string& kind, const char* extension) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() / ("tobrel-" + kind + "-" + std::to_string(platform::processId()) +
                                                      "-" + std::to_string(counter++) + extension);
  }
  ~MediaFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  std::filesystem::path path_;
  std::string error_;
};

// The containers and codecs of the clips.
enum class ClipFormat {
  Mp4H264Aac,  // what a phone records: H.264 video and AAC sound in MP4
  MkvH264,     // H.264 in Matroska, no sound
  MkvMjpeg,    // Motion JPEG in Matroska
  AviMjpeg,    // Motion JPEG in AVI, as webcams and older cameras record
};

// H.264 is encoded with x264enc, which only the Linux build has: the Windows
// build carries no patent-encumbered codec.
inline bool carriesH264(ClipFormat format) { return format == ClipFormat::Mp4H264Aac || format == ClipFormat::MkvH264; }

// A clip of `frames` frames of videotestsrc's `pattern` at `width` x
// `height` and `rate` frames per second, written when constructed.
class RecordedClip : public MediaFile {
 public:
  RecordedClip(ClipFormat format, int frames, int width, int height, int rate, const std::string& pattern = "ball")
      : MediaFile("clip", extensionOf(format)) {
    const std::string video = "videotestsrc pattern=" + pattern + " num-buffers=" + std::to_string(frames) +
                              " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                              ",framerate=" + std::to_string(rate) + "/1";
    const std::string file = " ! filesink location=" + platform::launchPath(path_);
    switch (format) {
      case ClipFormat::Mp4H264Aac: {
        // About as long as the video: 1024 samples a buffer at 44.1 kHz.
        const int soundBuffers = frames * 44100 / rate / 1024 + 1;
        error_ = runToEnd(video + " ! x264enc speed-preset=ultrafast ! h264parse ! mp4mux name=mux" + file +
                          " audiotestsrc num-buffers=" + std::to_string(soundBuffers) +
                          " ! audioconvert ! avenc_aac ! aacparse ! mux.");
        break;
      }
      case ClipFormat::MkvH264:
        error_ = runToEnd(video + " ! x264enc speed-preset=ultrafast ! h264parse ! matroskamux" + file);
        break;
      case ClipFormat::MkvMjpeg: error_ = runToEnd(video + " ! jpegenc ! matroskamux" + file); break;
      case ClipFormat::AviMjpeg: error_ = runToEnd(video + " ! jpegenc ! avimux" + file); break;
    }
  }

  // file:///C:/... for a Windows path, file:///tmp/... for a POSIX one.
  std::string uri() const {
    const std::string path = launchPath();
    return "file://" + std::string(path.starts_with('/') ? "" : "/") + path;
  }

 private:
  static const char* extensionOf(ClipFormat format) {
    switch (format) {
      case ClipFormat::Mp4H264Aac: return ".mp4";
      case ClipFormat::MkvH264:
      case ClipFormat::MkvMjpeg: return ".mkv";
      case ClipFormat::AviMjpeg: break;
    }
    return ".avi";
  }
};

// A PNG of one frame of videotestsrc's `pattern`, written when constructed.
class StillPicture : public MediaFile {
 public:
  StillPicture(int width, int height, const std::string& pattern = "ball") : MediaFile("still", ".png") {
    error_ = runToEnd("videotestsrc num-buffers=1 pattern=" + pattern +
                      " ! video/x-raw,format=RGB,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                      " ! pngenc ! filesink location=" + platform::launchPath(path_));
  }

  // The virtual-camera source that shows the picture for ever.
  std::string source() const { return "filesrc location=" + platform::launchPath(path_) + " ! pngdec ! imagefreeze"; }
};

}  // namespace tobrel::test
