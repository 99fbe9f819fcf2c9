/*
 * Settles which folder holds the scene's data and which camera and pattern files to load from it.
 * findDataDir tries its candidates in order and returns at the first that serves; sceneFiles then
 * joins that folder with the bundled names wherever the caller gave none.
 */
#include "sim/scene_assets.h"

#include <system_error>
#include <utility>

#include "platform/environment.h"
#include "platform/module_path.h"
#include "platform/path_text.h"

#ifndef TOBREL_SOURCE_DATA_DIR
#define TOBREL_SOURCE_DATA_DIR ""
#endif

namespace sim {
namespace {

namespace fs = std::filesystem;

// Folders above a binary searched for data/: a build tree keeps its
// programs up to three folders below the source tree's data/.
constexpr int kFoldersUp = 3;

bool holdsSceneData(const fs::path& dir) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path count as false instead of throwing.
  return fs::is_regular_file(dir / kDefaultCameraFile, error);
}

fs::path dataNear(const fs::path& binaryFolder) {
  if (binaryFolder.empty()) return {};
  fs::path dir = binaryFolder;
  // Four folders are tried: for /a/b/c/d these are /a/b/c/d/data, /a/b/c/data, /a/b/data and
  // /a/data.
  for (int up = 0; up <= kFoldersUp; ++up, dir /= "..") {
    if (holdsSceneData(dir / "data")) return (dir / "data").lexically_normal();
  }
  if (const fs::path installed = binaryFolder / ".." / "share" / "unitytobrel" / "data"; holdsSceneData(installed))
    return installed.lexically_normal();
  return {};
}

}  // namespace

fs::path findDataDir(const std::string& chosen) {
  // An explicit choice, like the variable below, is returned without looking for the camera file
  // in it, so a wrong folder shows up when the files are read.
  if (!chosen.empty()) return chosen;
  if (const auto variable = platform::environmentVariable(kDataDirVariable); variable && !variable->empty()) {
    return platform::pathFromUtf8(*variable);
  }
  if (fs::path found = dataNear(platform::moduleFolder(reinterpret_cast<const void*>(&findDataDir))); !found.empty())
    return found;
  if (fs::path found = dataNear(platform::executableFolder()); !found.empty()) return found;
  return TOBREL_SOURCE_DATA_DIR;
}

SceneFiles sceneFiles(const fs::path& dataDir, const std::string& cameraFile, std::vector<std::string> patternFiles) {
  SceneFiles files{cameraFile, std::move(patternFiles)};
  if (files.cameraFile.empty()) files.cameraFile = (dataDir / kDefaultCameraFile).string();
  if (files.patternFiles.empty()) {
    for (const char* name : kDefaultPatterns) files.patternFiles.push_back((dataDir / name).string());
  }
  return files;
}

}  // namespace sim
