#include "sim/scene_truth.h"

#include <fstream>
#include <sstream>

namespace sim {

bool readSceneTruth(const std::string& path, SceneTruth& out, std::string& error) {
  std::ifstream file(path);
  if (!file) {
    error = "cannot open the truth file " + path;
    return false;
  }
  out.frames.clear();
  std::string line;
  int lineNumber = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    long long frame = -1;
    int visible = 0;
    TruthMarker marker;
    fields >> frame >> marker.marker >> marker.pattern >> visible;
    for (auto& corner : marker.corners) fields >> corner[0] >> corner[1];
    for (auto& row : marker.transform) {
      for (double& v : row) fields >> v;
    }
    std::string rest;
    if (!fields || frame < 0 || frame > 0xffffffffLL || (fields >> rest)) {
      error = path + ":" + std::to_string(lineNumber) + ": malformed truth line";
      return false;
    }
    marker.visible = visible != 0;
    out.frames[static_cast<std::uint32_t>(frame)].push_back(marker);
  }
  return true;
}

}  // namespace sim
