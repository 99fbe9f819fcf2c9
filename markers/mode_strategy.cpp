/*
 * Turns the tracking settings into the object the tracker calls at its mode-specific points. The
 * exact mode fills those points with empty hooks, so markers and boards pass through unchanged;
 * the refined mode is built with its own part of the settings.
 */
#include "markers/mode_strategy.h"

#include "markers/refined_tracking.h"

namespace markers {
namespace {

// ARToolKit's corners and poses: nothing beyond the shared pipeline.
class ExactMode final : public ModeStrategy {
 public:
  bool readsGrey() const override { return false; }
  void refineCorners(const GreyImage&, const CameraParam&, MarkerInfo*, int) override {}
  void placeMarkers(const CameraParam&, MarkerInfo*, int) override {}
  void placeBoard(const CameraParam&, const MarkerInfo*, Board&) const override {}
  void remember(const MarkerInfo*, int) override {}
  void forget() override {}
  void reserve(int) override {}
};

}  // namespace

std::unique_ptr<ModeStrategy> makeModeStrategy(const TrackingSettings& settings) {
  switch (settings.mode) {
    case TrackingMode::kExact: return std::make_unique<ExactMode>();
    case TrackingMode::kRefined: return std::make_unique<RefinedTracking>(settings.refined);
  }
  // Reached only by a mode number that no case handles; the caller then gets null.
  return nullptr;
}

}  // namespace markers
