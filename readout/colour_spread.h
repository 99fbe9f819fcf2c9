// Bytes into colour floats: spreading rows of red, green, blue bytes into
// host colours of four floats (red, green, blue, alpha), alpha kept, the
// inner loop of the colour fills; and plain byte-to-float rows.
//
// There is one portable path and, on x86, paths for instruction sets the
// processor may or may not have. Each path gives the same floats bit for bit
// (the byte-to-float rule of colour_rule.h) and leaves every alpha float
// with the bits it had. The fills use the fastest path the processor runs,
// chosen once; tests and benchmarks reach every path through spreadPaths().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tobrel::readout {

// Spreads `rows` rows of `pixels` pixels each. Source rows start srcStride
// bytes apart, destination rows destStride floats apart; a destination row
// may overlap the one before it (rows are done top first). Reads no byte
// outside the source rows and writes no float outside the destination
// colours.
using SpreadRows = void (*)(const std::uint8_t* src, std::ptrdiff_t srcStride, float* dest, std::ptrdiff_t destStride,
                            int rows, int pixels);

struct SpreadPath {
  const char* name;  // "portable", or the instruction set it needs: "sse4.1", "avx2"
  SpreadRows spread;
};

// Every path this processor runs, the portable one first and the fastest
// last. Built once, at first use.
std::span<const SpreadPath> spreadPaths();

// The fastest of spreadPaths().
const SpreadPath& fastestSpreadPath();

// count bytes into count floats by the same rule (the region read-out).
void scaleBytes(const std::uint8_t* src, float* dest, std::ptrdiff_t count);

// For the paths themselves: the portable loop over count pixels of one row
// (also the x86 paths' remainder), and the x86 paths this processor runs,
// fastest last (none on other processors; colour_spread_x86.cpp).
void spreadPixelsPortable(const std::uint8_t* src, float* dest, std::ptrdiff_t count);
std::span<const SpreadPath> x86SpreadPaths();

}  // namespace tobrel::readout
