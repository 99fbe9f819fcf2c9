// How the tracker places the markers it has identified.
#pragma once

namespace markers {

enum class TrackingMode : int {
  // ARToolKit's corners and pose, to the last bit: the contour's corners,
  // the pose fitted in observed coordinates.
  kExact = 0,
  // The same markers, ids, directions and confidences; corners refined to
  // sub-pixel precision on the grey image and the pose solved in ideal
  // coordinates (markers/refined_tracking.h).
  kRefined = 1,
};

// The modes are numbered from 0 without a gap.
inline constexpr int kTrackingModeCount = 2;

// True for the values of TrackingMode.
constexpr bool isTrackingMode(int value) { return value >= 0 && value < kTrackingModeCount; }

}  // namespace markers
