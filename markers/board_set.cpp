/*
 * Loads boards whose markers share the tracker's pattern slots and finds each board's pose in
 * every detection. Slot use is counted per entry, so a failed load can be undone exactly. Tracking
 * needs room reserved beforehand; each board then goes through the board call and, if found, the
 * mode's own placement, both on the same private copy of the records.
 */
#include "markers/board_set.h"

#include <algorithm>

#include "markers/matching.h"

namespace markers {

int BoardSet::load(const std::string& path, PatternTable& patterns, BoardFileFault* fault) {
  // A failed load gives back the uses it counted and frees the slots it
  // added, never a slot that was in use before it.
  std::vector<int> taken, added;
  const auto fail = [&](BoardFileFault reason) {
    // A slot shared by two entries is in `taken` twice but in `added` once at most, so its count
    // drops by two and it is freed once.
    for (const int slot : taken) --uses_[slot];
    for (const int slot : added) patterns.free(slot);
    if (fault != nullptr) *fault = reason;
    return -1;
  };
  if (count() >= config::kMaxBoards) return fail(BoardFileFault::kTooManyBoards);
  BoardFileReading reading = readBoardFile(path);
  if (reading.fault != BoardFileFault::kNone) return fail(reading.fault);

  auto board = std::make_unique<Board>();
  auto pattern = std::make_unique<PatternTemplate>();
  for (BoardFileEntry& read : reading.entries) {
    bool found = false;
    for (const std::string& candidate : patternPathCandidates(path, read.pattern)) {
      if (readPatternFile(candidate, *pattern)) {
        found = true;
        break;
      }
    }
    if (!found) return fail(BoardFileFault::kPatternNotLoaded);
    // Patterns added for earlier entries are already in the table, so a repeated pattern finds its
    // slot here. Every slot in use is eligible.
    int slot = slotWithTemplate(patterns, *pattern, [](int) { return true; });
    if (slot < 0) {
      slot = patterns.add(*pattern);
      if (slot < 0) return fail(BoardFileFault::kPatternNotLoaded);
      added.push_back(slot);
    }
    ++uses_[slot];
    taken.push_back(slot);
    read.entry.slot = slot;
    board->layout.entries.push_back(read.entry);
  }
  board->state = makeBoardState(board->layout);
  boards_.push_back(std::move(board));
  if (fault != nullptr) *fault = BoardFileFault::kNone;
  return count() - 1;
}

const Board* BoardSet::board(int id) const {
  if (id < 0 || id >= count()) return nullptr;
  return boards_[static_cast<std::size_t>(id)].get();
}

void BoardSet::clearResults() {
  for (auto& board : boards_) board->error = -1.0;
}

void BoardSet::track(const CameraParam& camera, const ModeStrategy& mode, const MarkerInfo* list, int count) {
  // Records beyond the reserved room are left out: with room for 30, a count of 50 becomes 30, and
  // a negative count becomes 0.
  count = std::clamp(count, 0, static_cast<int>(scratch_.size()));
  for (auto& board : boards_) {
    MarkerInfo* copy = scratch_.data();
    std::copy(list, list + count, copy);
    // The current records as a detection without history leaves them.
    applyConfidenceFloor(copy, count);
    board->error = trackBoard(camera, board->layout, board->state, copy, count);
    if (board->error < 0.0) {
      // A lost board forgets its last choice, so the next fit is not held to an old rotation. Its
      // `pose` keeps old values, and only the negative error marks them as stale.
      board->refinement.known = false;
      continue;
    }
    // `state.pose` stays the board call's own result, from which the next detection starts.
    std::copy(&board->state.pose[0][0], &board->state.pose[0][0] + 12, &board->pose[0][0]);
    mode.placeBoard(camera, copy, *board);
  }
}

void BoardSet::resetTracking() {
  for (auto& board : boards_) {
    // Results stay as they are here; clearResults() resets the errors.
    resetBoardTracking(board->state);
    board->refinement.known = false;
  }
}

}  // namespace markers
