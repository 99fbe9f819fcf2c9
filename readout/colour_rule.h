// How a byte becomes a colour float, one rule for every read-out path: the
// per-pixel reads, the region copies and the colour spreads (scalar and
// vector alike) give the same floats bit for bit.
#pragma once

#include <array>
#include <cstdint>

namespace tobrel::readout {

// The single-precision value nearest to 1/255, held as a double. A byte v
// becomes the colour float nearest to v * colourScale, the product formed in
// double precision and rounded once: 0 gives 0, 255 exactly 1, 51 gives
// 0.20000002 (one unit above the nearest float to 51 / 255).
inline constexpr double colourScale = 0.003921568859368563;

constexpr float colourFromByte(std::uint8_t v) { return static_cast<float>(static_cast<double>(v) * colourScale); }

// The same rule as a single-precision multiply, the form that vectorises:
// colourScale is itself a float value, a byte and it have at most 24
// significant bits each, so their product is exact in double and rounding it
// once to float is what the float multiply does.
inline constexpr float colourScaleFloat = static_cast<float>(colourScale);
static_assert(static_cast<double>(colourScaleFloat) == colourScale);

inline float scaledByte(std::uint8_t v) { return static_cast<float>(v) * colourScaleFloat; }

// Channel values from 0 to 255 as floats (the capture kit's readPixel) follow
// the same rule.
constexpr float colourFromChannel(float v) { return static_cast<float>(static_cast<double>(v) * colourScale); }

// All 256 colour floats, built once at compile time by colourFromByte.
inline constexpr std::array<float, 256> colourTable = [] {
  std::array<float, 256> table{};
  for (int v = 0; v < 256; ++v) table[v] = colourFromByte(static_cast<std::uint8_t>(v));
  return table;
}();

}  // namespace tobrel::readout
