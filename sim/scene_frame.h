// One frame of the virtual marker-scene camera: the scene's assets loaded
// at each start, the picture rendered for a frame number (with its stamp),
// and the truth file's lines for it.
//
// The truth file's format: sim/scene_truth.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"
#include "sim/scene_board.h"
#include "sim/scene_fault.h"
#include "sim/scene_settings.h"
#include "sim/scene_truth.h"

namespace sim {

// The camera and the patterns a run shows.
struct SceneAssets {
  markers::CameraParam camera;      // as the file holds it
  std::vector<cv::Mat> patterns;    // orientation 0 of each pattern, 16 x 16 cells, grey or RGB
  std::optional<SceneBoard> board;  // the board shown instead of single markers
};

// Loads the camera file and the patterns `settings` name (the bundled ones
// by default), and its board file if it names one: kCameraFileUnreadable,
// kPatternFileUnreadable, a board's faults (loadSceneBoard) or
// kSceneUnloadable on refusal.
SceneFailure loadSceneAssets(const SceneSettings& settings, SceneAssets& assets);

// What one frame is made from.
struct FrameRequest {
  std::uint64_t frame = 0;  // counted from 0 at each start
  double rate = 0.0;        // frames per second of the motion
  cv::Size size;            // picture size
};

// The picture of `request.frame` as RGB into `picture`, through `camera`
// (the assets' camera changed to the picture size); writes its truth lines
// to `*truth` when it holds a file. A write that fails empties the file and
// closes it (the frame is still made). kFrameUnrendered when the picture
// could not be made.
SceneFailure renderSceneFrame(const SceneSettings& settings, const SceneAssets& assets,
                              const markers::CameraParam& camera, const FrameRequest& request, TruthFile* truth,
                              cv::Mat& picture);

}  // namespace sim
