// The pose of a board from one detection's marker list (arMultiGetTransMat):
// each entry's record and own pose, then one fit over every visible corner,
// started from the previous pose while the board is tracked and afresh
// otherwise.
#pragma once

#include <array>
#include <vector>

#include "markers/board.h"
#include "markers/camera_param.h"
#include "markers/marker_info.h"

namespace markers {

// What a board keeps between calls, and its last result.
struct BoardState {
  double pose[3][4] = {};    // board to camera; all zero until the board is first found
  std::vector<int> visible;  // per entry: list index of the record fitted, or -1
  bool tracking = false;     // the next call starts from `pose`
  // Scratch, sized at set-up so that a call does not allocate: the check's
  // choice per entry (record, corner shift) and the fit's correspondences.
  std::vector<std::array<int, 2>> choices;
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<double, 2>> observed;
};

// A state for `layout`: nothing visible, not tracking.
BoardState makeBoardState(const BoardLayout& layout);

// Back to the state of a board just loaded (tracking off, nothing
// visible); the pose stays.
void resetBoardTracking(BoardState& state);

// One board call on the `count` records of `list`. While `state` is
// tracking, records at the places the previous pose predicts for an entry
// are re-labelled in `list` first (the entry's pattern, confidence 1.0), and
// records of its pattern elsewhere lose their id: pass a copy when the list
// is also used elsewhere. Returns the fit error (mean squared corner
// distance, observed pixels squared) with the pose, visible entries and
// tracking flag updated, or -1 when no entry is visible (or no fit is
// finite), which leaves the pose and turns tracking off.
double trackBoard(const CameraParam& camera, const BoardLayout& layout, BoardState& state, MarkerInfo* list, int count);

}  // namespace markers
