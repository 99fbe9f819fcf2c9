#include "plugin/readout_rows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tobrel::readout {
namespace {

// colourScale is itself a float value. A byte and it have at most 24
// significant bits each, so their product is exact in double and the double
// rule rounds it once, exactly as a single-precision multiply does: the loops
// below multiply in float, which vectorises four or eight lanes wide.
constexpr float kScale = static_cast<float>(colourScale);
static_assert(static_cast<double>(kScale) == colourScale);

// The row loops work in blocks of a fixed length: a loop of known trip count
// needs no remainder loop, which is what lets the compiler's cheapest
// vectorising cost model (the one of -O2) take it.
constexpr std::ptrdiff_t kBlock = 64;

inline float scaled(std::uint8_t v) { return static_cast<float>(v) * kScale; }

inline void spreadPixel(const std::uint8_t* __restrict src, float* __restrict dest) {
  dest[0] = scaled(src[0]);
  dest[1] = scaled(src[1]);
  dest[2] = scaled(src[2]);
}

// count red, green, blue pixels into colours of four floats; the fourth float
// (alpha) of each colour is left alone. A block is first scaled into dense
// floats (a plain vector loop), then each pixel's three floats are stored
// with one eight- and one four-byte store, the fewest that skip alpha. Both
// gcc and clang vectorise this form; a single loop doing both steps at once
// is vectorised by gcc only. Kept out of line: inlined into the fill's row
// loop, clang's build of it ran at about half the speed (bench_readout).
[[gnu::noinline]] void spreadPixels(const std::uint8_t* __restrict src, float* __restrict dest,
                                    std::ptrdiff_t count) {
  std::ptrdiff_t x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    float scaledBlock[3 * kBlock];
    const std::uint8_t* __restrict s = src + 3 * x;
    for (std::ptrdiff_t i = 0; i < 3 * kBlock; ++i) scaledBlock[i] = scaled(s[i]);
    float* __restrict d = dest + 4 * x;
    for (std::ptrdiff_t i = 0; i < kBlock; ++i) {
      std::memcpy(d + 4 * i, scaledBlock + 3 * i, 3 * sizeof(float));
    }
  }
  for (; x < count; ++x) spreadPixel(src + 3 * x, dest + 4 * x);
}

// count bytes into count floats.
void scaleBytes(const std::uint8_t* __restrict src, float* __restrict dest, std::ptrdiff_t count) {
  std::ptrdiff_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    const std::uint8_t* __restrict s = src + i;
    float* __restrict d = dest + i;
    for (std::ptrdiff_t k = 0; k < kBlock; ++k) d[k] = scaled(s[k]);
  }
  for (; i < count; ++i) dest[i] = scaled(src[i]);
}

bool isColourFrame(const FrameBytes& frame) {
  return frame.bytes != nullptr && frame.bytesPerPixel == 3 && frame.width >= 1 &&
         frame.height >= 1;
}

std::ptrdiff_t rowBytes(const FrameBytes& frame) {
  return static_cast<std::ptrdiff_t>(frame.width) * frame.bytesPerPixel;
}

const std::uint8_t* pixelAt(const FrameBytes& frame, int x, int y) {
  return frame.bytes + y * rowBytes(frame) + static_cast<std::ptrdiff_t>(x) * frame.bytesPerPixel;
}

}  // namespace

bool pixelInside(int x, int y, int width, int height) {
  return x >= 0 && y >= 0 && x < width && y < height;
}

bool regionInside(int x, int y, int regionWidth, int regionHeight, int width, int height) {
  // In 64 bits neither the sums nor the differences can overflow.
  const std::int64_t right = std::int64_t{x} + regionWidth;
  const std::int64_t bottom = std::int64_t{y} + regionHeight;
  return regionWidth >= 1 && regionHeight >= 1 && x >= 0 && y >= 0 && right <= width &&
         bottom <= height;
}

bool readPixelColours(const FrameBytes& frame, int x, int y, float* rgb) {
  if (frame.bytes == nullptr || !pixelInside(x, y, frame.width, frame.height)) return false;
  const std::uint8_t* pixel = pixelAt(frame, x, y);
  switch (frame.bytesPerPixel) {
    case 1:
      rgb[0] = rgb[1] = rgb[2] = colourTable[pixel[0]];
      return true;
    case 3:
      for (int k = 0; k < 3; ++k) rgb[k] = colourTable[pixel[k]];
      return true;
    default:
      return false;
  }
}

bool readRegionColours(const FrameBytes& frame, int x, int y, int regionWidth, int regionHeight,
                       float* out) {
  if (!isColourFrame(frame) ||
      !regionInside(x, y, regionWidth, regionHeight, frame.width, frame.height)) {
    return false;
  }
  const std::ptrdiff_t outRow = 3 * static_cast<std::ptrdiff_t>(regionWidth);
  for (int row = 0; row < regionHeight; ++row) {
    scaleBytes(pixelAt(frame, x, y + row), out + row * outRow, outRow);
  }
  return true;
}

bool readRegionBytes(const FrameBytes& frame, int x, int y, int regionWidth, int regionHeight,
                     std::uint8_t* out) {
  if (!isColourFrame(frame) ||
      !regionInside(x, y, regionWidth, regionHeight, frame.width, frame.height)) {
    return false;
  }
  const std::size_t outRow = 3 * static_cast<std::size_t>(regionWidth);
  for (int row = 0; row < regionHeight; ++row) {
    std::memcpy(out + row * outRow, pixelAt(frame, x, y + row), outRow);
  }
  return true;
}

bool fillColours(const FrameBytes& frame, int destWidth, float* colours) {
  if (!isColourFrame(frame) || destWidth < 1) return false;
  // With destWidth below the frame's width the rows overlap; filling them
  // top first lets each row overwrite the tail of the one above, as a pixel
  // by pixel copy in picture order would.
  const std::ptrdiff_t destRow = 4 * static_cast<std::ptrdiff_t>(destWidth);
  for (int row = 0; row < frame.height; ++row) {
    spreadPixels(pixelAt(frame, 0, row), colours + row * destRow, frame.width);
  }
  return true;
}

bool fillStereoColours(const FrameBytes& frame, float* leftColours, float* rightColours) {
  const int halfWidth = frame.width / 2;
  if (!isColourFrame(frame) || halfWidth < 1) return false;
  const std::ptrdiff_t destRow = 4 * static_cast<std::ptrdiff_t>(halfWidth);
  // The whole left half first, then the right: a host that passes one array
  // twice ends with the right half in it.
  for (int row = 0; row < frame.height; ++row) {
    spreadPixels(pixelAt(frame, 0, row), leftColours + row * destRow, halfWidth);
  }
  for (int row = 0; row < frame.height; ++row) {
    spreadPixels(pixelAt(frame, halfWidth, row), rightColours + row * destRow, halfWidth);
  }
  return true;
}

}  // namespace tobrel::readout
