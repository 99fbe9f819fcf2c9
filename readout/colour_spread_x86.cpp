// The x86 paths of the colour spread: SSE4.1 and AVX2, each compiled for its
// instruction set by a target attribute and offered only when the processor
// (and, for AVX2, the operating system) supports it, so that the library
// itself needs no more than the baseline of its target.
//
// Both work the same way: a 16-byte load holds four pixels (12 bytes); a
// byte shuffle spreads each pixel's three bytes into the low bytes of three
// 32-bit lanes, which are converted to float and multiplied by the scale in
// single precision (the rule of colour_rule.h, bit for bit); a blend takes
// the fourth lane, alpha, from the destination as it stands, so that whole
// vectors are stored and alpha keeps its bits.
#include "readout/colour_spread.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "readout/colour_rule.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define TOBREL_SPREAD_X86 1
#include <immintrin.h>
#endif

namespace tobrel::readout {

#if TOBREL_SPREAD_X86
namespace {

// Bytes of the shuffles that spread pixel p (of four in 16 bytes) into
// red, green, blue lanes; -1 zeroes the alpha lane, which the blend
// replaces.
#define TOBREL_PIXEL_LANES(p) 3 * (p), -1, -1, -1, 3 * (p) + 1, -1, -1, -1, 3 * (p) + 2, -1, -1, -1, -1, -1, -1, -1

// Loop bounds: a 16-byte load at pixel x reads up to byte 3x + 15, so a
// group of four pixels starting at x stays inside the row while x + 6 <=
// pixels, and the AVX2 loop's pair of loads (at x and x + 4) while
// x + 10 <= pixels.
constexpr int kGroupReach = 6;
constexpr int kPairReach = 10;

// Stores that cross a cache line cost about twice: where a colour array
// sits 16 bytes past a 32-byte boundary (as a large allocation of the C heap
// does), one pixel done first aligns the rest of the row. Returns the number
// of pixels done.
int alignTo32(const std::uint8_t* src, float* dest, int pixels) {
  if (pixels == 0 || reinterpret_cast<std::uintptr_t>(dest) % 32 != 16) return 0;
  spreadPixelsPortable(src, dest, 1);
  return 1;
}

[[gnu::target("sse4.1")]] void spreadRowsSse41(const std::uint8_t* src, std::ptrdiff_t srcStride, float* dest,
                                               std::ptrdiff_t destStride, int rows, int pixels) {
  const __m128 scale = _mm_set1_ps(colourScaleFloat);
  for (int row = 0; row < rows; ++row) {
    const std::uint8_t* s = src + row * srcStride;
    float* d = dest + row * destStride;
    int x = 0;
    // A pixel's four-byte load takes the next pixel's red into the alpha
    // lane, so the row's last pixel is left to the remainder loop.
    for (; x + 1 < pixels; ++x) {
      int pixel;
      std::memcpy(&pixel, s + 3 * x, sizeof pixel);
      const __m128 rgb = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(pixel))), scale);
      _mm_storeu_ps(d + 4 * x, _mm_blend_ps(rgb, _mm_loadu_ps(d + 4 * x), 0x8));
    }
    spreadPixelsPortable(s + 3 * x, d + 4 * x, pixels - x);
  }
}

// Two pixels (eight lanes) of a group of four that is broadcast to both
// 16-byte halves; `lanes` picks which two.
[[gnu::target("avx2")]] inline void spreadPairAvx2(__m256i group, __m256i lanes, __m256 scale, float* colour) {
  const __m256 rgb = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(group, lanes)), scale);
  _mm256_storeu_ps(colour, _mm256_blend_ps(rgb, _mm256_loadu_ps(colour), 0x88));
}

[[gnu::target("avx2")]] inline __m256i groupAt(const std::uint8_t* bytes) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}

[[gnu::target("avx2")]] void spreadRowsAvx2(const std::uint8_t* src, std::ptrdiff_t srcStride, float* dest,
                                            std::ptrdiff_t destStride, int rows, int pixels) {
  // The shuffle works within each 16-byte half: the low half takes the
  // first pixel of a pair, the high half the second.
  const __m256i firstPair = _mm256_setr_epi8(TOBREL_PIXEL_LANES(0), TOBREL_PIXEL_LANES(1));
  const __m256i secondPair = _mm256_setr_epi8(TOBREL_PIXEL_LANES(2), TOBREL_PIXEL_LANES(3));
  const __m256 scale = _mm256_set1_ps(colourScaleFloat);
  for (int row = 0; row < rows; ++row) {
    const std::uint8_t* s = src + row * srcStride;
    float* d = dest + row * destStride;
    int x = alignTo32(s, d, pixels);
    for (; x + kPairReach <= pixels; x += 8) {
      const __m256i low = groupAt(s + 3 * x);
      const __m256i high = groupAt(s + 3 * x + 12);
      spreadPairAvx2(low, firstPair, scale, d + 4 * x);
      spreadPairAvx2(low, secondPair, scale, d + 4 * x + 8);
      spreadPairAvx2(high, firstPair, scale, d + 4 * x + 16);
      spreadPairAvx2(high, secondPair, scale, d + 4 * x + 24);
    }
    for (; x + kGroupReach <= pixels; x += 4) {
      const __m256i group = groupAt(s + 3 * x);
      spreadPairAvx2(group, firstPair, scale, d + 4 * x);
      spreadPairAvx2(group, secondPair, scale, d + 4 * x + 8);
    }
    spreadPixelsPortable(s + 3 * x, d + 4 * x, pixels - x);
  }
}

#undef TOBREL_PIXEL_LANES

std::vector<SpreadPath> supportedPaths() {
  __builtin_cpu_init();
  std::vector<SpreadPath> paths;
  if (__builtin_cpu_supports("sse4.1")) paths.push_back({"sse4.1", spreadRowsSse41});
  // The check includes the operating system's saving of the AVX registers.
  if (__builtin_cpu_supports("avx2")) paths.push_back({"avx2", spreadRowsAvx2});
  return paths;
}

}  // namespace

std::span<const SpreadPath> x86SpreadPaths() {
  static const std::vector<SpreadPath> paths = supportedPaths();
  return paths;
}

#else

std::span<const SpreadPath> x86SpreadPaths() { return {}; }

#endif

}  // namespace tobrel::readout
