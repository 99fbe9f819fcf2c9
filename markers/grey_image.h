// A grey image as the tracker reads it: one byte per pixel, rows packed.
#pragma once

#include <cstdint>

namespace markers {

// Borrowed for the call it is passed to; rows packed at `width` bytes.
struct GreyImage {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
};

}  // namespace markers
