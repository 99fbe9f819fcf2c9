#include "readout/colour_spread.h"

#include <cstring>
#include <vector>

#include "readout/colour_rule.h"

namespace tobrel::readout {
namespace {

// The portable loops work in blocks of a fixed length: a loop of known trip
// count needs no remainder loop, which is what lets the compiler's cheapest
// vectorising cost model (the one of -O2) take it.
constexpr std::ptrdiff_t kBlock = 64;

void spreadRowsPortable(const std::uint8_t* src, std::ptrdiff_t srcStride, float* dest, std::ptrdiff_t destStride,
                        int rows, int pixels) {
  for (int row = 0; row < rows; ++row) {
    spreadPixelsPortable(src + row * srcStride, dest + row * destStride, pixels);
  }
}

std::vector<SpreadPath> pathsOfThisProcessor() {
  std::vector<SpreadPath> paths{{"portable", spreadRowsPortable}};
  for (const SpreadPath& path : x86SpreadPaths()) paths.push_back(path);
  return paths;
}

}  // namespace

// A block is first scaled into dense floats (a plain vector loop), then each
// pixel's three floats are stored with one eight- and one four-byte store,
// the fewest that skip alpha. Both gcc and clang vectorise this form; a
// single loop doing both steps at once is vectorised by gcc only. Kept out of
// line: inlined into the row loop, clang's build of it ran at about half the
// speed (bench_readout).
[[gnu::noinline]] void spreadPixelsPortable(const std::uint8_t* __restrict src, float* __restrict dest,
                                            std::ptrdiff_t count) {
  std::ptrdiff_t x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    float scaledBlock[3 * kBlock];
    const std::uint8_t* __restrict s = src + 3 * x;
    for (std::ptrdiff_t i = 0; i < 3 * kBlock; ++i) scaledBlock[i] = scaledByte(s[i]);
    float* __restrict d = dest + 4 * x;
    for (std::ptrdiff_t i = 0; i < kBlock; ++i) {
      std::memcpy(d + 4 * i, scaledBlock + 3 * i, 3 * sizeof(float));
    }
  }
  for (; x < count; ++x) {
    for (int k = 0; k < 3; ++k) dest[4 * x + k] = scaledByte(src[3 * x + k]);
  }
}

void scaleBytes(const std::uint8_t* __restrict src, float* __restrict dest, std::ptrdiff_t count) {
  std::ptrdiff_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    const std::uint8_t* __restrict s = src + i;
    float* __restrict d = dest + i;
    for (std::ptrdiff_t k = 0; k < kBlock; ++k) d[k] = scaledByte(s[k]);
  }
  for (; i < count; ++i) dest[i] = scaledByte(src[i]);
}

std::span<const SpreadPath> spreadPaths() {
  static const std::vector<SpreadPath> paths = pathsOfThisProcessor();
  return paths;
}

const SpreadPath& fastestSpreadPath() {
  static const SpreadPath& fastest = spreadPaths().back();
  return fastest;
}

}  // namespace tobrel::readout
