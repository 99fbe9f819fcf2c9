/*
 * Computes dot products of two fixed-length integer vectors, with sums that wrap modulo 2^32.
 * Vectors whose values all fit 16 bits are narrowed first and go through a kernel chosen from
 * those the processor supports; wide ones can be correlated directly. The kernels give the same
 * result bit for bit, so the choice affects speed only. The kernel list is built once, on first
 * use, and the fastest pick is taken from its end.
 */
#include "markers/correlation.h"

#include <limits>

#if defined(__x86_64__) || defined(__i386__)
// Elsewhere the macro stays undefined, #if reads it as 0, and just the portable kernel is built.
#define TOBREL_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace markers {
namespace {

// Sums in unsigned arithmetic so that a sum leaving the int range wraps as
// two's complement does, instead of being undefined.
int correlatePortable(const NarrowElements& a, const NarrowElements& b) {
  std::uint32_t sum = 0;
  for (int i = 0; i < kCorrelationLength; ++i) {
    // A product of two 16-bit values is at most 2^30 in magnitude, so it fits int before the
    // conversion.
    sum += static_cast<std::uint32_t>(static_cast<int>(a.values[i]) * b.values[i]);
  }
  return static_cast<int>(sum);
}

#if TOBREL_X86_KERNELS
// Pair products of 16-bit lanes summed into 32-bit lanes (pmaddwd); four
// accumulators keep the multiply-adds independent.
__attribute__((target("sse2"))) int correlateSse2(const NarrowElements& a, const NarrowElements& b) {
  const auto* pa = reinterpret_cast<const __m128i*>(a.values.data());
  const auto* pb = reinterpret_cast<const __m128i*>(b.values.data());
  __m128i sum0 = _mm_setzero_si128(), sum1 = sum0, sum2 = sum0, sum3 = sum0;
  // Each round consumes 32 elements, so the length must be a multiple of 32; the aligned loads
  // need 16-byte aligned arrays.
  for (int i = 0; i < kCorrelationLength / 8; i += 4) {
    sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(_mm_load_si128(pa + i), _mm_load_si128(pb + i)));
    sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(_mm_load_si128(pa + i + 1), _mm_load_si128(pb + i + 1)));
    sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_load_si128(pa + i + 2), _mm_load_si128(pb + i + 2)));
    sum3 = _mm_add_epi32(sum3, _mm_madd_epi16(_mm_load_si128(pa + i + 3), _mm_load_si128(pb + i + 3)));
  }
  __m128i total = _mm_add_epi32(_mm_add_epi32(sum0, sum1), _mm_add_epi32(sum2, sum3));
  // Folds four lanes into lane 0: 1, 2, 3, 4 becomes 4, 6, 4, 6 and then 10 throughout.
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
  total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(total);
}

// Compiled for AVX2 whatever the build flags, so it may run only after the processor check. Its
// loads need 32-byte alignment.
__attribute__((target("avx2"))) int correlateAvx2(const NarrowElements& a, const NarrowElements& b) {
  const auto* pa = reinterpret_cast<const __m256i*>(a.values.data());
  const auto* pb = reinterpret_cast<const __m256i*>(b.values.data());
  __m256i sum0 = _mm256_setzero_si256();
  __m256i sum1 = _mm256_setzero_si256();
  for (int i = 0; i < kCorrelationLength / 16; i += 2) {
    sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(_mm256_load_si256(pa + i), _mm256_load_si256(pb + i)));
    sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(_mm256_load_si256(pa + i + 1), _mm256_load_si256(pb + i + 1)));
  }
  const __m256i sum8 = _mm256_add_epi32(sum0, sum1);
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sum8), _mm256_extracti128_si256(sum8, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
}
#endif

struct KernelList {
  // Room for exactly the three kernels added below; add() does not check the bound.
  std::array<NamedCorrelationKernel, 3> kernels{};
  std::size_t count = 0;
  void add(const char* name, CorrelationKernel kernel) { kernels[count++] = {name, kernel}; }
};

KernelList availableKernels() {
  KernelList list;
  // Added from slowest to fastest, since the last entry is taken as the fastest.
  list.add("portable", correlatePortable);
#if TOBREL_X86_KERNELS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) list.add("sse2", correlateSse2);
  if (__builtin_cpu_supports("avx2")) list.add("avx2", correlateAvx2);
#endif
  return list;
}

}  // namespace

NarrowTemplate narrowTemplate(std::span<const int, kCorrelationLength> wide) {
  NarrowTemplate result;
  result.usable = true;
  for (int i = 0; i < kCorrelationLength; ++i) {
    const int v = wide[i];
    if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max()) {
      result.usable = false;
      // One value out of range, such as 40000, clears the elements already copied, so check usable
      // before correlating.
      result.elements.values.fill(0);
      return result;
    }
    result.elements.values[i] = static_cast<std::int16_t>(v);
  }
  return result;
}

std::span<const NamedCorrelationKernel> correlationKernels() {
  // Static, because the returned span points into it.
  static const KernelList list = availableKernels();
  return {list.kernels.data(), list.count};
}

CorrelationKernel fastestCorrelationKernel() {
  static const CorrelationKernel fastest = correlationKernels().back().kernel;
  return fastest;
}

int correlateWide(std::span<const int, kCorrelationLength> a, std::span<const int, kCorrelationLength> b) {
  std::uint32_t sum = 0;
  for (int i = 0; i < kCorrelationLength; ++i) {
    // Converted before multiplying, since a product of two wide values can itself leave the int
    // range.
    sum += static_cast<std::uint32_t>(a[i]) * static_cast<std::uint32_t>(b[i]);
  }
  return static_cast<int>(sum);
}

}  // namespace markers
