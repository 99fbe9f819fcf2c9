// How much one detection may hold, fixed with the working size. Up to
// ARToolKit's 1,048,576 pixels these are ARToolKit's limits, so that its
// results do not change there. Beyond that size ARToolKit cannot run at all,
// and its fixed limits would fail every noisy HD frame (32768 labels are
// too few for a megapixel of noise) and lose every near marker (a border
// above 100,000 pixels is common at 1920 x 1080): there the label tables
// hold whatever the picture needs, and the area maximum scales with the
// pixel count, and every candidate square is kept (ARToolKit stops at 30, and
// a large frame shows more: a board of 100 markers, each with squares of its
// own inside the pattern). The minimum area stays.
#pragma once

#include <cstdint>

#include "markers/config.h"

namespace markers {

struct DetectionLimits {
  int maxProvisionalLabels = config::kMaxProvisionalLabels;  // one more fails the image
  int maxRegionArea = config::kMaxRegionArea;                // pixels, inclusive
  int maxCandidates = config::kMaxCandidates;                // candidate squares kept, in label order
};

// The limits for a working size of width x height pixels (both positive,
// at most config::kMaxWorkingPixels in all).
constexpr DetectionLimits detectionLimits(int width, int height) {
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  if (pixels <= config::kArToolKitMaxPixels) return {};
  // No image has more provisional labels than pixels, nor more disjoint
  // regions of the minimum area than pixels / that area: every candidate
  // has room.
  return {static_cast<int>(pixels), static_cast<int>(config::kMaxRegionArea * pixels / config::kArToolKitMaxPixels),
          static_cast<int>(pixels / config::kMinRegionArea)};
}

}  // namespace markers
