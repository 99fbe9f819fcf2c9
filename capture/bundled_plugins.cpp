/*
 * Collects the plug-in files below one folder by name alone. Two gstreamer-1.0 subfolders are
 * tried, and the folder's own files count when neither exists. File system errors are not
 * reported: what cannot be read is left out, so a result may be partial or empty.
 */
#include "capture/bundled_plugins.h"

#include <algorithm>

#include "platform/path_text.h"

namespace capture {
namespace fs = std::filesystem;

namespace {

bool isPluginFile(const fs::path& file, const std::string& moduleSuffix) {
  const std::string name = platform::utf8Path(file.filename());
  const std::string suffix = "." + moduleSuffix;
  // The size test asks for at least one character between prefix and suffix: with "so", libgst.so
  // has 9 and fails, libgstx.so has 10 and passes.
  return name.size() > 6 + suffix.size() && name.starts_with("libgst") && name.ends_with(suffix) &&
         name.find("-1.0") == std::string::npos;
}

std::vector<fs::path> pluginFilesIn(const fs::path& folder, const std::string& moduleSuffix) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError) && isPluginFile(it->path(), moduleSuffix)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

BundledPlugins findBundledPlugins(const fs::path& libraryFolder, const std::string& moduleSuffix) {
  BundledPlugins plugins;
  if (libraryFolder.empty()) return plugins;
  std::error_code error;
  for (const fs::path& folder : {libraryFolder / "gstreamer-1.0", libraryFolder / "lib" / "gstreamer-1.0"}) {
    if (!fs::is_directory(folder, error)) continue;
    plugins.folders.push_back(folder);
    for (fs::path& file : pluginFilesIn(folder, moduleSuffix)) plugins.folderFiles.push_back(std::move(file));
  }
  // A gstreamer-1.0 folder that exists but holds no plug-in still rules out the flat layout.
  if (plugins.folders.empty()) plugins.files = pluginFilesIn(libraryFolder, moduleSuffix);
  return plugins;
}

}  // namespace capture
