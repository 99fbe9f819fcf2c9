// The inner loop of pattern matching: the integer correlation of a sampled
// pattern with one template, sum of the products of their 768 elements.
// The vector kernels work on 16-bit elements, which multiply-and-add in
// pairs into 32-bit sums (pmaddwd); the portable one is the same loop in
// plain C++.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "markers/config.h"

namespace markers {

inline constexpr int kCorrelationLength = config::kPatternElements;

// 768 elements as 16-bit values, aligned for whole-vector loads.
struct alignas(32) NarrowElements {
  std::array<std::int16_t, kCorrelationLength> values{};
};

// A template's elements as 16-bit values, `usable` when every element fits.
// Templates built from pattern values 0..255 always fit.
struct NarrowTemplate {
  NarrowElements elements;
  bool usable = false;
};

NarrowTemplate narrowTemplate(std::span<const int, kCorrelationLength> wide);

// The correlation as the int sum of products gives it (wrapping modulo
// 2^32 where that sum leaves the int range). Exact for 16-bit elements as
// long as each pair sum a[2i] b[2i] + a[2i+1] b[2i+1] stays within the int
// range, which holds whenever one side lies within -255..255, as the
// centred values of a sampled pattern do.
using CorrelationKernel = int (*)(const NarrowElements& a, const NarrowElements& b);

struct NamedCorrelationKernel {
  const char* name;
  CorrelationKernel kernel;
};

// Every kernel this processor can run, the portable one first and the
// fastest last.
std::span<const NamedCorrelationKernel> correlationKernels();

// The fastest kernel, chosen once.
CorrelationKernel fastestCorrelationKernel();

// The same sum over 32-bit elements, for templates that do not fit 16 bits.
int correlateWide(std::span<const int, kCorrelationLength> a, std::span<const int, kCorrelationLength> b);

}  // namespace markers
