/*
 * Finds plug-in folders or loose plug-in files near the library and turns the folders into
 * GStreamer start-up arguments. Folders win: loose files are looked for only when neither folder
 * exists, so a result never holds both. The loose files never enter the arguments.
 */
#include "capture/bundled_plugins.h"

#include <algorithm>

#include "platform/path_text.h"

namespace capture {
namespace fs = std::filesystem;

namespace {

// The length test demands at least one character between "libgst" and the suffix: with "dll",
// "libgst.dll" has 10 characters, not more than 6 + 4, and is refused.
bool isPluginFile(const fs::path& file, const std::string& moduleSuffix) {
  const std::string name = platform::utf8Path(file.filename());
  const std::string suffix = "." + moduleSuffix;
  return name.size() > 6 + suffix.size() && name.starts_with("libgst") && name.ends_with(suffix) &&
         name.find("-1.0") == std::string::npos;
}

}  // namespace

BundledPlugins findBundledPlugins(const fs::path& libraryFolder, const std::string& moduleSuffix) {
  BundledPlugins plugins;
  if (libraryFolder.empty()) return plugins;
  std::error_code error;
  for (const fs::path& folder : {libraryFolder / "gstreamer-1.0", libraryFolder / "lib" / "gstreamer-1.0"}) {
    if (fs::is_directory(folder, error)) plugins.folders.push_back(folder);
  }
  if (!plugins.folders.empty()) return plugins;
  // A folder that cannot be read ends the loop through `error` instead of throwing.
  for (fs::directory_iterator it(libraryFolder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError) && isPluginFile(it->path(), moduleSuffix)) plugins.files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting keeps the file order repeatable.
  std::sort(plugins.files.begin(), plugins.files.end());
  return plugins;
}

std::vector<std::string> startArguments(const BundledPlugins& plugins, char separator) {
  std::vector<std::string> arguments{"unitytobrel"};
  if (plugins.folders.empty()) return arguments;
  std::string path;
  for (const fs::path& folder : plugins.folders) {
    if (!path.empty()) path += separator;
    path += platform::utf8Path(folder);
  }
  arguments.push_back("--gst-plugin-path=" + path);
  return arguments;
}

}  // namespace capture
