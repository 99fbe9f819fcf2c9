// The refined mode's board pose: one fit of every used marker's refined
// corners at once, in ideal (undistorted) image coordinates, started from the
// board call's pose and from its mirror view, the choice between the two
// kept from flipping as a single marker's refined pose is.
#pragma once

#include <array>
#include <vector>

#include "markers/board.h"
#include "markers/board_tracking.h"
#include "markers/camera_param.h"
#include "markers/marker_info.h"
#include "markers/refined_settings.h"
#include "markers/square_pose.h"

namespace markers {

// The board's refined rotation from the last detection that found it.
struct BoardRefinementMemory {
  bool known = false;
  double rotation[3][3] = {};
};

// The board's room for its fit, kept from one detection to the next so that
// a warmed-up board does not allocate.
struct BoardRefinementBuffers {
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<double, 2>> corners;
  PointSetBuffers fit;
};

// Replaces `pose` (the board call's pose on entry) by the joint fit of the
// corners of the entries the board call used (state.visible, records of
// `list`), choosing against a flip with `memory`, which it updates. Returns
// false, with `pose` and `memory` untouched, when no fit is possible.
bool refineBoardPose(const CameraParam& camera, const BoardLayout& layout, const BoardState& state,
                     const MarkerInfo* list, const SquarePoseSettings& settings, BoardRefinementMemory& memory,
                     BoardRefinementBuffers& buffers, double pose[3][4]);

}  // namespace markers
