// ARToolKit's colour correlation written out as it states it, one int
// product after the other for every element of every orientation: the
// reference the matcher's vector kernels are checked and timed against.
#pragma once

#include <cmath>

#include "markers/matching.h"
#include "markers/pattern_file.h"

namespace markers::testing_support {

inline PatternMatch referenceMatch(const PatternGrid& cells, const PatternTable& patterns) {
  constexpr int kElements = config::kPatternElements;
  int centred[kElements];
  int sum = 0;
  for (int i = 0; i < kElements; ++i) {
    centred[i] = 255 - cells[i];
    sum += centred[i];
  }
  const int mean = sum / kElements;
  int squares = 0;
  for (int i = 0; i < kElements; ++i) {
    centred[i] -= mean;
    squares += centred[i] * centred[i];
  }
  if (squares == 0) return kUniformPatternMatch;
  const double norm = std::sqrt(static_cast<double>(squares));
  PatternMatch best{-1, -1, 0.0};
  for (int slot = 0; slot < config::kPatternSlots; ++slot) {
    if (!patterns.inUse(slot)) continue;
    const PatternTemplate& pattern = patterns.pattern(slot);
    for (int h = 0; h < config::kOrientations; ++h) {
      int correlation = 0;
      for (int i = 0; i < kElements; ++i) correlation += centred[i] * pattern.colour[h][i];
      const double score = (correlation / pattern.colourNorm[h]) / norm;
      if (score > best.cf) best = {slot, h, score};
    }
  }
  return best;
}

}  // namespace markers::testing_support
