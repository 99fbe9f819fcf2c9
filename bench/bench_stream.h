// Starts the library streaming a virtual camera through the exports, as the
// benchmarks of whole host frames and of capture need it.
#pragma once

#include <string>

#include "platform/environment.h"
#include "plugin/UnityTobrel.h"

namespace bench_support {

// Lists `source` at `mode` ("640x480@30") as the only virtual camera, named
// "bench", connects it and starts streaming in colour or grey. False when a
// step fails; the caller releases the library either way.
inline bool streamVirtualCamera(const std::string& source, const std::string& mode, bool colour) {
  const std::string camera = "bench|" + source + "|" + mode;
  if (!platform::setEnvironmentVariable("TOBREL_VIRTUAL_CAMERAS", camera) || !init()) return false;
  int device = -1;
  for (int i = 0; i < nrOfDevices(); ++i) {
    char name[256] = {};
    if (getDeviceInfo(i, name) && std::string(name) == "bench") device = i;
  }
  int size[2] = {0, 0};
  return device >= 0 && connectToDevice(device, size) && startVideoStream(colour ? 1 : 0);
}

}  // namespace bench_support
