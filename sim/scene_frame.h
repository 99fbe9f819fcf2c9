// One frame of the virtual marker-scene camera: the scene's assets loaded
// at each start, the picture rendered for a frame number (with its stamp),
// and the truth file's lines for it.
//
// Truth file: truncated at each start, then one line per frame and marker,
// written (and flushed) as the frame is rendered:
//   frame marker pattern visible x0 y0 x1 y1 x2 y2 x3 y3 m00 m01 ... m23
// frame: frame number; marker: 0..markers-1; pattern: index into the pattern
// list (the order of loading); visible: 1 when the whole marker is in front
// of the camera and at least kTruthEdgeMargin pixels inside every edge;
// x/y: outer corners in image pixels as the picture shows them (with lens
// distortion), for the marker points (-w/2, +w/2), (+w/2, +w/2),
// (+w/2, -w/2), (-w/2, -w/2); m: the 3 x 4 marker-to-camera transform,
// row by row, in millimetres. Lines starting with '#' are comments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"
#include "sim/scene_settings.h"

namespace sim {

inline constexpr double kTruthEdgeMargin = 6.0;  // pixels

// The camera and the patterns a run shows.
struct SceneAssets {
  markers::CameraParam camera;    // as the file holds it
  std::vector<cv::Mat> patterns;  // orientation 0 of each pattern, 16 x 16 cells, grey or RGB
};

// Loads the camera file and the patterns `settings` name (the bundled ones
// by default); false with `error` set on refusal.
bool loadSceneAssets(const SceneSettings& settings, SceneAssets& assets, std::string& error);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TruthFile = std::unique_ptr<std::FILE, FileCloser>;

// Creates (or truncates) the truth file at `path` and writes its header;
// null when it cannot be written.
TruthFile openTruthFile(const std::string& path, double markerWidth);

// What one frame is made from.
struct FrameRequest {
  std::uint64_t frame = 0;  // counted from 0 at each start
  double rate = 0.0;        // frames per second of the motion
  cv::Size size;            // picture size
};

// The picture of `request.frame` as RGB, through `camera` (the assets'
// camera changed to the picture size); writes its truth lines to `truth`
// when it is not null.
cv::Mat renderSceneFrame(const SceneSettings& settings, const SceneAssets& assets, const markers::CameraParam& camera,
                         const FrameRequest& request, std::FILE* truth);

}  // namespace sim
