/*
 * Finds the loaded pattern and orientation that correlate best with a sampled grid, after removing
 * the grid's mean and dividing by both norms. matchPattern reports even a weak best match;
 * applyConfidenceFloor withdraws ids separately.
 */
#include "markers/matching.h"

#include <cmath>

#include "markers/correlation.h"

namespace markers {

PatternMatch matchPattern(const PatternGrid& cells, const PatternTable& patterns) {
  constexpr int kElements = config::kPatternElements;
  std::array<int, kElements> centred;
  int sum = 0;
  for (int i = 0; i < kElements; ++i) {
    centred[i] = 255 - cells[i];
    sum += centred[i];
  }
  // Integer division drops the fraction, so the centred values may not sum to exactly zero.
  const int mean = sum / kElements;
  int squares = 0;
  // The centred values lie within -255..255: their 16-bit copy is exact.
  NarrowElements narrow;
  for (int i = 0; i < kElements; ++i) {
    centred[i] -= mean;
    narrow.values[i] = static_cast<std::int16_t>(centred[i]);
    // At most 768 * 255 * 255 = 49,939,200, well within int.
    squares += centred[i] * centred[i];
  }
  // A uniform grid has norm 0, which the score would divide by.
  if (squares == 0) return kUniformPatternMatch;
  const double norm = std::sqrt(static_cast<double>(squares));

  const CorrelationKernel correlate = fastestCorrelationKernel();
  PatternMatch best{-1, -1, 0.0};
  for (int slot = 0; slot < config::kPatternSlots; ++slot) {
    if (!patterns.inUse(slot)) continue;
    const PatternTemplate& pattern = patterns.pattern(slot);
    for (int h = 0; h < config::kOrientations; ++h) {
      const NarrowTemplate& t = pattern.narrowColour[h];
      const int correlation = t.usable ? correlate(narrow, t.elements) : correlateWide(centred, pattern.colour[h]);
      const double score = (correlation / pattern.colourNorm[h]) / norm;
      // Starting from 0.0, only a positive score can win; ties keep the lower slot, then the lower
      // orientation.
      if (score > best.cf) best = {slot, h, score};
    }
  }
  return best;
}

void applyConfidenceFloor(MarkerInfo* markers, int count) {
  for (int i = 0; i < count; ++i) {
    // Only the id is cleared; cf and dir keep their values.
    if (markers[i].cf < config::kConfidenceFloor) markers[i].id = -1;
  }
}

}  // namespace markers
