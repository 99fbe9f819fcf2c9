// The boards a tracker holds: loading them with their patterns, which share
// the tracker's pattern slots, and their poses from each detection.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "markers/board.h"
#include "markers/board_file.h"
#include "markers/board_refinement.h"
#include "markers/board_tracking.h"
#include "markers/camera_param.h"
#include "markers/config.h"
#include "markers/marker_info.h"
#include "markers/mode_strategy.h"
#include "markers/pattern_file.h"

namespace markers {

// A loaded board and what the last detection made of it.
struct Board {
  BoardLayout layout;
  BoardState state;                  // the board call's own state (exact pose, tracking flag)
  double error = -1.0;               // the last detection's board fit error, -1: not found
  double pose[3][4] = {};            // the last detection's pose, the tracking mode's
  BoardRefinementMemory refinement;  // the mode's room: the refined mode's last choice
  BoardRefinementBuffers refinementBuffers;
};

// The slot in use whose template is `pattern`'s and that `eligible(slot)`
// allows, or -1.
template <typename Eligible>
int slotWithTemplate(const PatternTable& patterns, const PatternTemplate& pattern, Eligible eligible) {
  for (int slot = 0; slot < config::kPatternSlots; ++slot) {
    if (patterns.inUse(slot) && eligible(slot) && patterns.pattern(slot).colour == pattern.colour) return slot;
  }
  return -1;
}

class BoardSet {
 public:
  // Loads a board file: its id (0, 1, ... in load order) or -1 with the
  // reason in `fault`. A pattern path is looked for beside the board file
  // first, then as written. A pattern whose template a slot in use already
  // holds (another entry's, another board's, a single pattern's) shares that
  // slot: a second slot with the same template would never match. A failed
  // load frees the slots it took.
  int load(const std::string& path, PatternTable& patterns, BoardFileFault* fault = nullptr);

  // Drops every board and frees the slots only boards use; a slot for
  // which `singlePattern(slot)` is true stays loaded.
  template <typename SinglePattern>
  void releaseAll(PatternTable& patterns, SinglePattern singlePattern) {
    for (int slot = 0; slot < config::kPatternSlots; ++slot) {
      if (uses_[slot] > 0 && !singlePattern(slot)) patterns.free(slot);
      uses_[slot] = 0;
    }
    boards_.clear();
  }

  bool usesSlot(int slot) const { return slot >= 0 && slot < config::kPatternSlots && uses_[slot] > 0; }
  int count() const { return static_cast<int>(boards_.size()); }
  // The board of an id, or null.
  const Board* board(int id) const;

  // Room for the current records of a detection (at most `count`), made
  // before detections so that they do not allocate.
  void reserve(int count) { scratch_.resize(static_cast<std::size_t>(std::max(count, 0))); }

  // Every board's result is "not found" until the next track().
  void clearResults();
  // Runs every board on its own copy of the `count` records of `list` (the
  // current frame's, before the history): a board's re-labelling reaches
  // neither the list nor another board. A found board's pose is then the
  // one `mode` gives it.
  void track(const CameraParam& camera, const ModeStrategy& mode, const MarkerInfo* list, int count);
  // A change of tracking mode or camera: every board is found afresh.
  void resetTracking();

 private:
  std::vector<std::unique_ptr<Board>> boards_;
  std::array<int, config::kPatternSlots> uses_{};  // entries of all boards per slot
  std::vector<MarkerInfo> scratch_;                // the copy a board works on
};

}  // namespace markers
