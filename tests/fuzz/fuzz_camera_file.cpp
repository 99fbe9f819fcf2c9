// Camera parameter files of any content: loading never reads or writes out
// of bounds, a loaded record passed the record checks, and it is usable by
// the size change and the lens model; the same contents held in memory get
// the same answer and record.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz_input_file.h"
#include "markers/camera_param.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInputFile file(data, size);
  if (!file.valid()) return 0;
  markers::CameraParam param;
  param.xsize = -12345;
  markers::CameraParam fromMemory = param;
  const markers::CameraFileFault memoryFault =
      markers::readCameraBytes(std::span<const std::uint8_t>(data, size), fromMemory);
  if (memoryFault != markers::readCameraFile(file.path(), param)) std::abort();
  if (std::memcmp(&fromMemory, &param, sizeof param) != 0) std::abort();
  if (memoryFault != markers::CameraFileFault::kNone) {
    // A failed load leaves the destination alone.
    if (param.xsize != -12345) std::abort();
    return 0;
  }
  // A loaded record passed every check.
  if (markers::checkCameraRecord(param) != markers::CameraFileFault::kNone) std::abort();
  const markers::CameraParam half = markers::changeCameraSize(param, 320, 240);
  double x, y;
  markers::idealToObserved(half.dist, 10.5, 20.25, x, y);
  markers::observedToIdeal(half.dist, x, y, x, y);
  return 0;
}
