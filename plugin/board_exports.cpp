// Board exports: loading board files into the tracker and reading each
// board's result of the last detection. The detections themselves compute
// the boards (plugin/marker_tracking.cpp).
#include <algorithm>

#include <gst/gst.h>

#include "capture/diagnostics.h"
#include "markers/board_file.h"
#include "plugin/UnityTobrel.h"
#include "plugin/export_guard.h"
#include "plugin/plugin_state.h"
#include "tracking/host_pose.h"

namespace {

using tobrel::PluginState;
using tobrel::pluginState;

// Returns the tracker's id for the board, or a negative value on failure. A null path gives -1
// without a log line; a file the tracker refuses is logged with the fault it reported.
int loadBoard(const char* configPath) {
  if (configPath == nullptr) return -1;
  markers::BoardFileFault fault = markers::BoardFileFault::kNone;
  const int id = pluginState().tracker.loadBoard(configPath, &fault);
  if (id < 0) {
    GST_CAT_INFO(capture::diagnostics::tracking(), "the board file %s %s", configPath,
                 markers::describeBoardFileFault(fault));
  }
  return id;
}

// Gives -1 for an id the tracker doesn't know, otherwise the number of board entries seen. Each
// output pointer may be null and is then skipped.
int boardResult(int id, double* error, float* position, float* rotation, int* entriesUsed, int maxEntries) {
  const PluginState& s = pluginState();
  const markers::Board* board = s.tracker.board(id);
  if (board == nullptr) return -1;
  // Returns before any output is written, so the caller's buffers keep their old contents.
  if (!s.boardResultsCurrent || board->error < 0.0) return 0;
  const auto& visible = board->state.visible;
  // Zero counts as seen, only negatives don't: {2, -1, 0} gives 2.
  const int used = static_cast<int>(std::count_if(visible.begin(), visible.end(), [](int v) { return v >= 0; }));
  if (error != nullptr) *error = board->error;
  const tobrel::tracking::HostPose pose = tobrel::tracking::hostPoseOf(board->pose);
  if (position != nullptr) std::copy(pose.position, pose.position + 3, position);
  if (rotation != nullptr) std::copy(pose.rotation, pose.rotation + 4, rotation);
  if (entriesUsed != nullptr) {
    // Caps the flags written, not the count returned: with 6 entries and maxEntries 4, four flags
    // are written but the result may be 6. A maxEntries of zero or less writes none.
    const int n = std::min(static_cast<int>(visible.size()), maxEntries);
    for (int i = 0; i < n; ++i) entriesUsed[i] = visible[static_cast<std::size_t>(i)] >= 0 ? 1 : 0;
  }
  return used;
}

}  // namespace

using tobrel::exclusive;

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL tobrelLoadBoard(const char* configPath) {
  return exclusive(-1, [&] { return loadBoard(configPath); });
}

// An exception or a lock wait that runs out gives 0, the same as a board without a current result;
// -1 stays reserved for an unknown id.
extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL tobrelGetBoardResult(int board, double* error, float* position,
                                                                     float* rotation, int* entriesUsed,
                                                                     int maxEntries) {
  return exclusive(0, [&] { return boardResult(board, error, position, rotation, entriesUsed, maxEntries); });
}
