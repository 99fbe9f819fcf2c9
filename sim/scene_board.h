// Boards in a scene: the markers of a board file placed by one board pose,
// for the renderer, with the board pose as their truth.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/board.h"
#include "sim/scene_fault.h"
#include "sim/scene_renderer.h"

namespace sim {

// A board file's layout with the pattern of each entry (orientation 0 of its
// pattern file, RGB).
struct SceneBoard {
  markers::BoardLayout layout;
  std::vector<cv::Mat> patterns;  // one per entry
};

// Reads a board file and its patterns (looked for as the tracker looks for
// them) into `board`: kBoardFileRefused, kBoardPatternUnreadable or
// kSceneUnloadable on refusal.
SceneFailure loadSceneBoard(const std::string& path, SceneBoard& board);

// The middle of the board's corners (of every entry), in the board frame.
void boardMiddle(const markers::BoardLayout& layout, double middle[3]);

// The board's markers as the renderer draws them under the board-to-camera
// transform `pose`: entry i's square at pose * E_i, about its centre.
std::vector<SceneMarker> boardMarkers(const SceneBoard& board, const double pose[3][4]);

}  // namespace sim
