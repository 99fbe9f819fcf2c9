// The refined mode (markers/tracking_mode.h): its steps of a detection run
// beside the shared pipeline's and change only where markers are placed: the
// candidates, ids, directions, confidences and the history's decisions stay
// those of the exact mode.
#pragma once

#include <vector>

#include "markers/camera_param.h"
#include "markers/config.h"
#include "markers/corner_refinement.h"
#include "markers/grey_image.h"
#include "markers/marker_info.h"
#include "markers/mode_strategy.h"
#include "markers/refined_settings.h"

namespace markers {

class RefinedTracking final : public ModeStrategy {
 public:
  explicit RefinedTracking(const RefinedSettings& settings = {});

  // The corners are refined on the grey picture, not on a threshold image.
  bool readsGrey() const override { return true; }

  // After the candidates are described: replaces the lines and corners of
  // the `count` current markers by their refinement on `grey` (the grey
  // working image, of the working size) and sets their centre. A marker
  // whose corners cannot be refined keeps the detector's.
  void refineCorners(const GreyImage& grey, const CameraParam& camera, MarkerInfo* markers, int count) override;

  // Once ids are final: the pose of each current marker from its corners.
  // Of two solutions that fit about equally well, the one nearer to the
  // pose the same marker (same id, place and size) had in the previous
  // detection is taken. A marker without a solution keeps no pose, and
  // the exact estimator places it.
  void placeMarkers(const CameraParam& camera, MarkerInfo* markers, int count) override;

  // A found board: its pose fitted to every used marker's refined corners
  // at once (markers/board_refinement.h); a board without a fit keeps the
  // board call's.
  void placeBoard(const CameraParam& camera, const MarkerInfo* list, Board& board) const override;

  // Keeps the listed markers (current and carried over) as the previous
  // detection's, for placeMarkers; forget() drops them.
  void remember(const MarkerInfo* list, int count) override;
  void forget() override { previous_.clear(); }
  void reserve(int count) override { previous_.reserve(static_cast<std::size_t>(count)); }

 private:
  const MarkerInfo* previousOf(const MarkerInfo& marker) const;

  SquarePoseSettings poseSettings_;
  CornerRefiner refiner_;
  std::vector<MarkerInfo> previous_;
};

// The transform (rotation, then the translation scaled by `width` and
// shifted so that the marker's origin is `centre`) of a posed marker.
void placementTransform(const RefinedPlacement& placement, const double centre[2], double width,
                        double transform[3][4]);

}  // namespace markers
