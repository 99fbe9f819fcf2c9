// The host's result arrays of a detection-results call, with room for
// `capacity` results, each entry preset to a value no result has, so that a
// test sees what the call wrote and what it left alone.
#pragma once

#include <vector>

namespace tracking_test {

inline constexpr double kUntouchedConfidence = -9.0;
inline constexpr float kUntouched = -7.0f;

struct HostResultArrays {
  explicit HostResultArrays(int capacity)
      : confidences(capacity, kUntouchedConfidence),
        positions(3 * capacity, kUntouched),
        rotations(4 * capacity, kUntouched),
        centres(2 * capacity, kUntouched),
        corners(8 * capacity, kUntouched) {}
  bool operator==(const HostResultArrays&) const = default;

  std::vector<double> confidences;
  std::vector<float> positions, rotations, centres, corners;
};

}  // namespace tracking_test
