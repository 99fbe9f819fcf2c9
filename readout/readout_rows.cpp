#include "readout/readout_rows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tobrel::readout {
namespace {

bool isColourFrame(const FrameBytes& frame) {
  return frame.bytes != nullptr && frame.bytesPerPixel == 3 && frame.width >= 1 && frame.height >= 1;
}

std::ptrdiff_t rowBytes(const FrameBytes& frame) {
  return static_cast<std::ptrdiff_t>(frame.width) * frame.bytesPerPixel;
}

const std::uint8_t* pixelAt(const FrameBytes& frame, int x, int y) {
  return frame.bytes + y * rowBytes(frame) + static_cast<std::ptrdiff_t>(x) * frame.bytesPerPixel;
}

}  // namespace

bool pixelInside(int x, int y, int width, int height) { return x >= 0 && y >= 0 && x < width && y < height; }

bool regionInside(int x, int y, int regionWidth, int regionHeight, int width, int height) {
  // In 64 bits neither the sums nor the differences can overflow.
  const std::int64_t right = std::int64_t{x} + regionWidth;
  const std::int64_t bottom = std::int64_t{y} + regionHeight;
  return regionWidth >= 1 && regionHeight >= 1 && x >= 0 && y >= 0 && right <= width && bottom <= height;
}

bool readPixelColours(const FrameBytes& frame, int x, int y, float* rgb) {
  if (frame.bytes == nullptr || !pixelInside(x, y, frame.width, frame.height)) return false;
  const std::uint8_t* pixel = pixelAt(frame, x, y);
  switch (frame.bytesPerPixel) {
    case 1: rgb[0] = rgb[1] = rgb[2] = colourTable[pixel[0]]; return true;
    case 3:
      for (int k = 0; k < 3; ++k) rgb[k] = colourTable[pixel[k]];
      return true;
    default: return false;
  }
}

bool readRegionColours(const FrameBytes& frame, int x, int y, int regionWidth, int regionHeight, float* out) {
  if (!isColourFrame(frame) || !regionInside(x, y, regionWidth, regionHeight, frame.width, frame.height)) {
    return false;
  }
  const std::ptrdiff_t outRow = 3 * static_cast<std::ptrdiff_t>(regionWidth);
  for (int row = 0; row < regionHeight; ++row) {
    scaleBytes(pixelAt(frame, x, y + row), out + row * outRow, outRow);
  }
  return true;
}

bool readRegionBytes(const FrameBytes& frame, int x, int y, int regionWidth, int regionHeight, std::uint8_t* out) {
  if (!isColourFrame(frame) || !regionInside(x, y, regionWidth, regionHeight, frame.width, frame.height)) {
    return false;
  }
  const std::size_t outRow = 3 * static_cast<std::size_t>(regionWidth);
  for (int row = 0; row < regionHeight; ++row) {
    std::memcpy(out + row * outRow, pixelAt(frame, x, y + row), outRow);
  }
  return true;
}

bool fillColours(const FrameBytes& frame, int destWidth, float* colours, const SpreadPath& path) {
  if (!isColourFrame(frame) || destWidth < 1) return false;
  // With destWidth below the frame's width the rows overlap; filling them
  // top first lets each row overwrite the tail of the one above, as a pixel
  // by pixel copy in picture order would.
  path.spread(frame.bytes, rowBytes(frame), colours, 4 * static_cast<std::ptrdiff_t>(destWidth), frame.height,
              frame.width);
  return true;
}

bool fillStereoColours(const FrameBytes& frame, float* leftColours, float* rightColours, const SpreadPath& path) {
  const int halfWidth = frame.width / 2;
  if (!isColourFrame(frame) || halfWidth < 1) return false;
  const std::ptrdiff_t destRow = 4 * static_cast<std::ptrdiff_t>(halfWidth);
  // The whole left half first, then the right: a host that passes one array
  // twice ends with the right half in it.
  path.spread(pixelAt(frame, 0, 0), rowBytes(frame), leftColours, destRow, frame.height, halfWidth);
  path.spread(pixelAt(frame, halfWidth, 0), rowBytes(frame), rightColours, destRow, frame.height, halfWidth);
  return true;
}

}  // namespace tobrel::readout
