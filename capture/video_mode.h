// What the kit tells about a device and one of its video modes.
#pragma once

#include <string>

namespace capture {

struct DeviceEntry {
  std::string name;  // the device's display name, UTF-8
};

struct VideoMode {
  int width = 0;   // pixels
  int height = 0;  // pixels
  int rate = 0;    // frames per second, truncated toward zero; 0 when unknown
  friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

}  // namespace capture
