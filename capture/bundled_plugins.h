// The GStreamer plug-ins shipped with the library, found relative to the
// library's own file: in a gstreamer-1.0/ folder beside it (the package as
// shipped) or, where a player build copied every native plug-in flat into
// one folder, as plug-in files beside it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace capture {

struct BundledPlugins {
  // Folders of plug-ins for GStreamer's registry to scan and keep.
  std::vector<std::filesystem::path> folders;
  // The plug-in files in `folders`.
  std::vector<std::filesystem::path> folderFiles;
  // Plug-in files lying flat beside the library, loaded one by one: a scan
  // of that folder would load every other library in it too.
  std::vector<std::filesystem::path> files;

  bool empty() const { return folders.empty() && files.empty(); }
};

// What lies in or below `libraryFolder`: its gstreamer-1.0/ and
// lib/gstreamer-1.0/ folders when present, else its own plug-in files
// (libgst<name>.<module suffix>, which GStreamer's libraries, named
// libgst<name>-1.0..., are not). `moduleSuffix` is "dll" or "so". Files are
// in name order.
BundledPlugins findBundledPlugins(const std::filesystem::path& libraryFolder, const std::string& moduleSuffix);

}  // namespace capture
