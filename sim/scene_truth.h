// The truth file of the virtual marker-scene camera (format in
// sim/scene_frame.h): what each frame showed, for comparing tracking
// results with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct TruthMarker {
  int marker = 0;               // index in the scene
  int pattern = 0;              // index into the pattern list
  bool visible = false;         // whole marker in the picture and in front
  double corners[4][2] = {};    // image pixels, for (-w/2,+w/2), (+w/2,+w/2), (+w/2,-w/2), (-w/2,-w/2)
  double transform[3][4] = {};  // marker -> camera, millimetres
};

struct SceneTruth {
  std::map<std::uint32_t, std::vector<TruthMarker>> frames;  // by frame number
};

// Reads a truth file; false with `error` for a file that cannot be opened
// or a malformed line.
bool readSceneTruth(const std::string& path, SceneTruth& out, std::string& error);

}  // namespace sim
