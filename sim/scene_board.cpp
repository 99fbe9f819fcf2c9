/*
 * Loads a board file with its pattern images, and turns one board pose into a separately placed
 * marker per entry. Layout entry i and pattern i are pushed together, and boardMarkers relies on
 * that shared index. Loading runs inside withoutExceptions, so a throw comes back as a failure.
 */
#include "sim/scene_board.h"

#include <array>

#include "markers/board_file.h"
#include "markers/pattern_file.h"

namespace sim {

namespace {

SceneFailure readSceneBoard(const std::string& path, SceneBoard& board) {
  const markers::BoardFileReading reading = markers::readBoardFile(path);
  if (reading.fault != markers::BoardFileFault::kNone) {
    return {SceneFault::kBoardFileRefused, path, markers::describeBoardFileFault(reading.fault)};
  }
  // Cleared only once the board file is accepted: a refused file leaves the caller's board as it
  // was, while an unreadable pattern leaves the entries read before it.
  board = SceneBoard{};
  for (const markers::BoardFileEntry& entry : reading.entries) {
    std::array<markers::PatternGrid, markers::config::kOrientations> grids;
    bool read = false;
    for (const std::string& candidate : markers::patternPathCandidates(path, entry.pattern)) {
      if ((read = markers::readPatternGrids(candidate, grids))) break;
    }
    if (!read) return {SceneFault::kBoardPatternUnreadable, path, entry.pattern};
    // This Mat only borrows the memory of grids, which ends with the iteration, so the board must
    // keep a clone.
    cv::Mat cells(markers::config::kPatternSide, markers::config::kPatternSide, CV_8UC3, grids[0].data());
    board.patterns.push_back(cells.clone());
    board.layout.entries.push_back(entry.entry);
  }
  return {};
}

}  // namespace

SceneFailure loadSceneBoard(const std::string& path, SceneBoard& board) {
  return withoutExceptions(SceneFault::kSceneUnloadable, path, [&] { return readSceneBoard(path, board); });
}

void boardMiddle(const markers::BoardLayout& layout, double middle[3]) {
  middle[0] = middle[1] = middle[2] = 0.0;
  double count = 0.0;
  for (const markers::BoardEntry& entry : layout.entries) {
    for (const auto& point : entry.points) {
      for (int a = 0; a < 3; ++a) middle[a] += point[a];
      count += 1.0;
    }
  }
  // Without points the middle stays at the origin rather than dividing zero by zero.
  if (count > 0.0) {
    for (int a = 0; a < 3; ++a) middle[a] /= count;
  }
}

std::vector<SceneMarker> boardMarkers(const SceneBoard& board, const double pose[3][4]) {
  std::vector<SceneMarker> markers;
  for (std::size_t i = 0; i < board.layout.entries.size(); ++i) {
    const markers::BoardEntry& entry = board.layout.entries[i];
    // The renderer centres a marker on its transform's origin.
    const double toCentre[3][4] = {{1, 0, 0, entry.centre[0]}, {0, 1, 0, entry.centre[1]}, {0, 0, 1, 0}};
    double entryPose[3][4], centred[3][4];
    markers::composeTransforms(pose, entry.transform, entryPose);
    // The shift goes on the right, so it runs along the entry's own axes, before the entry and
    // board transforms turn it.
    markers::composeTransforms(entryPose, toCentre, centred);
    SceneMarker marker;
    marker.pattern = board.patterns[i];
    marker.width = entry.width;
    std::copy(&centred[0][0], &centred[0][0] + 12, &marker.transform[0][0]);
    markers.push_back(marker);
  }
  return markers;
}

}  // namespace sim
