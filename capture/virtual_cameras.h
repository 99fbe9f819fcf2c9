// Virtual cameras, named by the environment variable TOBREL_VIRTUAL_CAMERAS
// and listed after the system cameras, so that hosts, tests and CI without a
// camera run the real pipeline.
//
// Syntax: entries separated by ';', each NAME|SOURCE|MODES.
//   NAME    the device name (surrounding spaces dropped, not empty)
//   SOURCE  a GStreamer launch description of the source part, e.g.
//           "videotestsrc pattern=white" or "filesrc location=a.mp4 ! decodebin"
//   MODES   comma-separated WIDTHxHEIGHT@RATE (RATE whole frames per second;
//           "@RATE" may be left out for the source's own rate), e.g.
//           "640x480@30,320x240@15"; sizes 1 to 16384, rates 0 to 1000.
// The modes become the camera's capability list in that order; the camera
// scales, converts and rates the source to the selected mode. A malformed
// entry (wrong field count, empty name, a bad mode) is skipped, and so is one
// whose SOURCE makes no source element (virtual_source.h); the others stay
// usable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gst/gst.h>

#include "capture/gst_ptr.h"
#include "capture/video_mode.h"

namespace capture {

inline constexpr const char* kVirtualCamerasVariable = "TOBREL_VIRTUAL_CAMERAS";
inline constexpr int kVirtualMaxSide = 16384;
inline constexpr int kVirtualMaxRate = 1000;

struct VirtualCameraSpec {
  std::string name;
  std::string source;
  std::vector<VideoMode> modes;  // in the order written
};

// The well-formed entries of `text`, in order. Does not look at SOURCE.
std::vector<VirtualCameraSpec> parseVirtualCameras(std::string_view text);

// A device for `spec`, whose element is a bin made from SOURCE and whose
// caps are its modes; null when SOURCE makes no virtual source
// (virtual_source.h says when).
GstPtr<GstDevice> makeVirtualCamera(const VirtualCameraSpec& spec);

// Whether `device` is a virtual camera (made by makeVirtualCamera). Its
// samples are in memory of their own, which may outlive the pipeline.
bool isVirtualCamera(GstDevice* device);

// The devices of every well-formed entry of the variable, in order; none
// when it is unset or empty.
std::vector<GstPtr<GstDevice>> virtualCamerasFromEnvironment();

}  // namespace capture
