// Where the calibration views come from: a folder of pictures, a video
// clip, or a camera streaming through the library's capture kit. Each
// source hands grey frames, one at a time, to a sink that says whether it
// wants more.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

namespace calibrate {

// `label` names the frame in messages (a file name, "frame 12").
using FrameSink = std::function<bool(const cv::Mat& grey, const std::string& label)>;

// Every picture file of `folder` (by extension), in name order; files that
// do not decode are reported through `skipped`. False with `error` for a
// folder that cannot be listed or holds no picture.
bool readPictureFolder(const std::filesystem::path& folder, const FrameSink& sink,
                       const std::function<void(const std::string&)>& skipped, std::string& error);

// Every frame of a clip, in order, as OpenCV's video reader decodes it.
bool readClip(const std::filesystem::path& clip, const FrameSink& sink, std::string& error);

struct LiveCamera {
  int device = 0;           // index, as the plug-in numbers its cameras
  std::optional<int> mode;  // index; default: a 640 x 480 mode when offered, else mode 0
  double seconds = 60.0;    // longest run
};

// Streams grey frames from a camera (system cameras, then the virtual ones
// named in TOBREL_VIRTUAL_CAMERAS) until the sink has enough, the time is
// up or the camera stops. `describe` receives the camera's name and mode
// once it streams; `stopped` says why the camera stopped early (it ended,
// or delivered nothing for a while), and stays empty otherwise. False with
// `error` when no frame arrived at all.
bool readLive(const LiveCamera& camera, const FrameSink& sink, const std::function<void(const std::string&)>& describe,
              std::string& stopped, std::string& error);

}  // namespace calibrate
