// How the tracker places the markers it has identified.
#pragma once

#include "markers/refined_settings.h"

namespace markers {

enum class TrackingMode : int {
  // ARToolKit's corners and pose, to the last bit: the contour's corners,
  // the pose fitted in observed coordinates.
  kExact = 0,
  // The same markers, ids, directions and confidences; corners refined to
  // sub-pixel precision on the grey image and the pose solved in ideal
  // coordinates (markers/refined_tracking.h).
  kRefined = 1,
  // A new mode: its number here, its strategy in makeModeStrategy
  // (markers/mode_strategy.h), its name in UnityTobrel.h's list.
};

// The modes are numbered from 0 without a gap.
inline constexpr int kTrackingModeCount = 2;

// True for the values of TrackingMode.
constexpr bool isTrackingMode(int value) { return value >= 0 && value < kTrackingModeCount; }

// How the tracker places its markers: the mode, and beside it the settings
// of each mode that has any, each field with its default (as a detector's
// parameter struct holds its corner refinement method beside that method's
// parameters). ARToolKit's own constants are compile-time (config.h).
struct TrackingSettings {
  TrackingMode mode = TrackingMode::kExact;
  RefinedSettings refined;  // the refined mode's
};

}  // namespace markers
