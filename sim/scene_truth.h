// The truth file of the virtual marker-scene camera: what each frame showed,
// written as the frames are rendered and read back to compare tracking
// results with.
//
// Truncated at each start, then one line per frame and marker, written (and
// flushed) as the frame is rendered; a write that fails (a full disk)
// empties the file and ends it, so that no file is left with a line cut in
// two or with frames missing at its end:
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
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "sim/scene_fault.h"

namespace sim {

inline constexpr double kTruthEdgeMargin = 6.0;  // pixels

// One line of the file.
struct TruthMarker {
  int marker = 0;               // index in the scene
  int pattern = 0;              // index into the pattern list
  bool visible = false;         // whole marker in the picture and in front
  double corners[4][2] = {};    // image pixels, for (-w/2,+w/2), (+w/2,+w/2), (+w/2,-w/2), (-w/2,-w/2)
  double transform[3][4] = {};  // marker -> camera, millimetres
};

using TruthFile = platform::OutputStream;

// Creates (or empties) the truth file at `path` and writes its header; null
// when it cannot be written, or when `path` names something other than a
// regular file (a FIFO would block the streaming thread that opens it, and
// with it the host's start of the stream).
TruthFile openTruthFile(const std::string& path, double markerWidth);

// Writes one frame's lines and flushes them; false when a write failed (a
// full disk), and then part of a line may be in the file.
bool writeTruthFrame(std::FILE* file, std::uint64_t frame, const std::vector<TruthMarker>& markers);

struct SceneTruth {
  std::map<std::uint32_t, std::vector<TruthMarker>> frames;  // by frame number
};

// Reads a truth file into `out`: kTruthFileUnreadable for a file that
// cannot be opened, kTruthLineMalformed for a malformed line,
// kSceneUnloadable when memory ran out.
SceneFailure readSceneTruth(const std::string& path, SceneTruth& out);

}  // namespace sim
