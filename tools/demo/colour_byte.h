// The byte a host array's colour value in [0, 1] stands for, rounded to
// nearest with halves up (as std::lround would, the value being
// non-negative). Done in double arithmetic, where adding 0.5 to a float is
// exact, rather than through lroundf: MinGW's 32-bit lroundf switches the
// x87 control word twice a call, which across a frame's million values
// slowed the demo's loop to a third of the camera's rate.
#pragma once

#include <algorithm>
#include <cstdint>

namespace demo {

inline std::uint8_t colourByte(float value) {
  return static_cast<std::uint8_t>(static_cast<double>(std::clamp(value, 0.0f, 1.0f) * 255.0f) + 0.5);
}

}  // namespace demo
