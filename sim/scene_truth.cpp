/*
 * Turns the markers of each rendered frame into lines of text, and parses such text back into a
 * map keyed by frame number. Writer and reader share one field order, so a change to one needs the
 * same change in the other. The two header lines begin with '#', which the reader skips.
 */
#include "sim/scene_truth.h"

#include <fstream>
#include <sstream>

namespace sim {

TruthFile openTruthFile(const std::string& path, double markerWidth) {
  TruthFile file = platform::openOutputFile(path, nullptr);  // binary: the same bytes on every platform
  if (!file) return file;
  std::fprintf(file.get(),
               "# tobrelscenesrc truth: frame marker pattern visible x0 y0 x1 y1 x2 y2 x3 y3 "
               "m00 m01 m02 m03 m10 m11 m12 m13 m20 m21 m22 m23\n"
               "# marker-width %g mm; corners in image pixels; transform marker -> camera in mm\n",
               markerWidth);
  std::fflush(file.get());
  return file;
}

bool writeTruthFrame(std::FILE* file, std::uint64_t frame, const std::vector<TruthMarker>& markers) {
  bool written = true;
  // A failure sticks: once one print returns a negative result, later successes cannot turn the
  // answer back to true.
  const auto print = [&](int result) { written = written && result >= 0; };
  for (const TruthMarker& m : markers) {
    print(std::fprintf(file, "%llu %d %d %d", static_cast<unsigned long long>(frame), m.marker, m.pattern,
                       m.visible ? 1 : 0));
    for (const auto& corner : m.corners) print(std::fprintf(file, " %.4f %.4f", corner[0], corner[1]));
    for (const auto& row : m.transform) {
      for (const double v : row) print(std::fprintf(file, " %.9g", v));
    }
    print(std::fprintf(file, "\n"));
  }
  // Printed text may sit in the buffer until the flush, so a full disk can first show here. The
  // flush stands first so that it runs even after a failed print.
  return std::fflush(file) == 0 && written && !std::ferror(file);
}

namespace {

SceneFailure readTruthLines(const std::string& path, SceneTruth& out) {
  std::ifstream file(path);
  if (!file) return {SceneFault::kTruthFileUnreadable, path, {}};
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
    // The last test succeeds only when a 25th field follows the 24 expected. Frames above
    // 0xffffffff are refused because the cast below would wrap: 4294967296 would be filed as frame
    // 0.
    if (!fields || frame < 0 || frame > 0xffffffffLL || (fields >> rest)) {
      return {SceneFault::kTruthLineMalformed, path, std::to_string(lineNumber)};
    }
    marker.visible = visible != 0;
    out.frames[static_cast<std::uint32_t>(frame)].push_back(marker);
  }
  return {};
}

}  // namespace

SceneFailure readSceneTruth(const std::string& path, SceneTruth& out) {
  return withoutExceptions(SceneFault::kSceneUnloadable, path, [&] { return readTruthLines(path, out); });
}

}  // namespace sim
