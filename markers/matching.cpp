#include "markers/matching.h"

#include <cmath>

namespace markers {

PatternMatch matchPattern(const PatternGrid& cells, const PatternTable& patterns) {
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
      const auto& t = pattern.colour[h];
      int correlation = 0;
      for (int i = 0; i < kElements; ++i) correlation += centred[i] * t[i];
      const double score = (correlation / pattern.colourNorm[h]) / norm;
      if (score > best.cf) best = {slot, h, score};
    }
  }
  return best;
}

void applyConfidenceFloor(MarkerInfo* markers, int count) {
  for (int i = 0; i < count; ++i) {
    if (markers[i].cf < config::kConfidenceFloor) markers[i].id = -1;
  }
}

}  // namespace markers
