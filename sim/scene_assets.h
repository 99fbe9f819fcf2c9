// The bundled assets of the marker scene (a camera file for 640 x 480 and
// three patterns) and where they are found; shared by the virtual
// marker-scene camera and the demo host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

inline constexpr const char* kDataDirVariable = "TOBREL_DATA_DIR";
inline constexpr const char* kDefaultCameraFile = "camera_640x480.dat";
inline constexpr const char* kDefaultPatterns[] = {"patterns/tobrel-a.patt", "patterns/tobrel-b.patt",
                                                   "patterns/tobrel-c.patt"};

// The data folder: `chosen` when not empty, else the environment variable
// TOBREL_DATA_DIR, else the first data/ folder holding the camera file
// beside or up to three folders above the binary that holds this code, then
// the running program (or its ../share/unitytobrel/data), else, in a
// developer's build (not TOBREL_FOR_SHIPPING), the source tree's data/
// that this was built from; empty when none is found.
std::filesystem::path findDataDir(const std::string& chosen);

// The scene's files: `cameraFile` and `patternFiles` as given, the bundled
// ones in `dataDir` for those left empty.
struct SceneFiles {
  std::string cameraFile;
  std::vector<std::string> patternFiles;
};
SceneFiles sceneFiles(const std::filesystem::path& dataDir, const std::string& cameraFile,
                      std::vector<std::string> patternFiles);

}  // namespace sim
