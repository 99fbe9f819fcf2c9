/*
 * Moves markers onto refined corners and derives their poses from them. placeMarkers reads the
 * corners that refineCorners wrote into the same list, so refinement comes first. previous_ holds
 * copies of the list last given to remember, which must follow placeMarkers, or markers would be
 * matched with themselves. placementTransform turns a pose solved for a square of side 1 into the
 * caller's unit.
 */
#include "markers/refined_tracking.h"

#include <algorithm>
#include <cmath>

#include "markers/board_refinement.h"
#include "markers/board_set.h"
#include "markers/history.h"
#include "markers/square_pose.h"

namespace markers {
namespace {

// Where the diagonals of the corners cross (the image of the square's
// middle under any perspective); false for corners on a line.
bool diagonalCrossing(const double corners[4][2], double crossing[2]) {
  const double* a = corners[0];
  const double* b = corners[1];
  const double* c = corners[2];
  const double* d = corners[3];
  const double r[2] = {c[0] - a[0], c[1] - a[1]};
  const double s[2] = {d[0] - b[0], d[1] - b[1]};
  const double denominator = r[0] * s[1] - r[1] * s[0];
  if (denominator == 0.0) return false;
  // Position of the crossing along a -> c. Corners (0,0), (2,0), (2,2), (0,2) give denominator 8
  // and t = 4 / 8 = 0.5, so the crossing is (1, 1).
  const double t = ((b[0] - a[0]) * s[1] - (b[1] - a[1]) * s[0]) / denominator;
  crossing[0] = a[0] + t * r[0];
  crossing[1] = a[1] + t * r[1];
  return std::isfinite(crossing[0]) && std::isfinite(crossing[1]);
}

}  // namespace

RefinedTracking::RefinedTracking(const RefinedSettings& settings)
    : poseSettings_(settings.pose), refiner_(settings.corners) {}

void RefinedTracking::refineCorners(const GreyImage& grey, const CameraParam& camera, MarkerInfo* markers, int count) {
  for (int i = 0; i < count; ++i) {
    MarkerInfo& marker = markers[i];
    refiner_.refine(grey, camera.dist, marker.line, marker.vertex);
    RefinedPlacement& placement = marker.placement;
    placement.refined = true;
    double middle[2];
    if (diagonalCrossing(marker.vertex, middle)) {
      // Diagonals are straight only in ideal coordinates, so distortion is applied to the finished
      // crossing.
      idealToObserved(camera.dist, middle[0], middle[1], placement.centre[0], placement.centre[1]);
    } else {
      placement.centre[0] = marker.pos[0];
      placement.centre[1] = marker.pos[1];
    }
  }
}

const MarkerInfo* RefinedTracking::previousOf(const MarkerInfo& marker) const {
  const MarkerInfo* best = nullptr;
  // Starting at the limit makes it exclusive; of equal candidates the first listed stays.
  double bestRho = config::kHistoryMaxDistanceRatio;
  for (const MarkerInfo& previous : previous_) {
    double rho = 0.0;
    if (previous.id != marker.id || !previous.placement.posed || !sameMarker(previous, marker, rho)) continue;
    if (rho < bestRho) {
      bestRho = rho;
      best = &previous;
    }
  }
  return best;
}

void RefinedTracking::placeMarkers(const CameraParam& camera, MarkerInfo* markers, int count) {
  for (int i = 0; i < count; ++i) {
    MarkerInfo& marker = markers[i];
    // The corner paired with marker point k, as the exact pose pairs them.
    double corners[4][2];
    for (int k = 0; k < 4; ++k) {
      // With dir 1, points 0, 1, 2, 3 take vertices 3, 0, 1, 2; the outer + 4 and % 4 keep a
      // negative remainder in range.
      const int index = ((4 - marker.dir + k) % 4 + 4) % 4;
      corners[k][0] = marker.vertex[index][0];
      corners[k][1] = marker.vertex[index][1];
    }
    SquarePose poses[2];
    const int solutions = solveSquarePoses(camera.mat, corners, poses, poseSettings_);
    RefinedPlacement& placement = marker.placement;
    placement.posed = solutions > 0;
    if (!placement.posed) continue;
    const MarkerInfo* previous = previousOf(marker);
    // Without a previous pose choosePose returns 0, the solution with the smaller error.
    const SquarePose& pose =
        poses[choosePose(poses, solutions, previous ? previous->placement.rotation : nullptr, poseSettings_)];
    std::copy(&pose.rotation[0][0], &pose.rotation[0][0] + 9, &placement.rotation[0][0]);
    std::copy(pose.translation, pose.translation + 3, placement.translation);
    // Stored as a mean squared corner distance, the form of estimatePose's error: an RMS of 0.5
    // becomes 0.25.
    placement.error = pose.rmsError * pose.rmsError;
  }
}

void RefinedTracking::placeBoard(const CameraParam& camera, const MarkerInfo* list, Board& board) const {
  refineBoardPose(camera, board.layout, board.state, list, poseSettings_, board.refinement, board.refinementBuffers,
                  board.pose);
}

// A negative count is taken as 0 and empties the list.
void RefinedTracking::remember(const MarkerInfo* list, int count) { previous_.assign(list, list + std::max(count, 0)); }

// With identity rotation, translation (0, 0, 5), width 80 and centre (10, 0), the last column
// becomes (-10, 0, 400).
void placementTransform(const RefinedPlacement& placement, const double centre[2], double width,
                        double transform[3][4]) {
  for (int r = 0; r < 3; ++r) {
    const double* axes = placement.rotation[r];
    for (int c = 0; c < 3; ++c) transform[r][c] = axes[c];
    // Marker coordinates put the square's middle at `centre`.
    transform[r][3] = placement.translation[r] * width - axes[0] * centre[0] - axes[1] * centre[1];
  }
}

}  // namespace markers
