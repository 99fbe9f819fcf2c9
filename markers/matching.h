// Identification of a sampled pattern (arGetCode's colour correlation).
#pragma once

#include "markers/marker_info.h"
#include "markers/pattern_file.h"

namespace markers {

struct PatternMatch {
  int id = -1;      // slot, or -1
  int dir = -1;     // orientation 0..3, or -1
  double cf = 0.0;  // correlation; -1.0 for a uniform pattern
};

// The in-use slot and orientation correlating best (strictly above 0) with
// `cells`; the lowest slot, then orientation, wins a tie. A uniform pattern
// gives id 0, dir 0, cf -1.0, which the confidence floor turns into id -1.
PatternMatch matchPattern(const PatternGrid& cells, const PatternTable& patterns);

// The match given to a candidate whose pattern cannot be sampled.
inline constexpr PatternMatch kUniformPatternMatch{0, 0, -1.0};

// Takes the id from every marker whose confidence is below 0.5 (cf and dir
// stay).
void applyConfidenceFloor(MarkerInfo* markers, int count);

}  // namespace markers
