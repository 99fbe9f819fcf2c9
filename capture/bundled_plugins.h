// The GStreamer plug-ins shipped with the library, found relative to the
// library's own file. GStreamer itself looks for plug-ins only in
// <folder of its own library>/lib/gstreamer-1.0; a player build may copy
// every native plug-in flat into one folder, where that folder is missing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace capture {

struct BundledPlugins {
  // Folders of plug-ins for GStreamer to scan (and keep in its registry).
  std::vector<std::filesystem::path> folders;
  // Plug-in files lying flat beside the library, loaded one by one: a scan
  // of that folder would load every other library in it too.
  std::vector<std::filesystem::path> files;
};

// What lies in or below `libraryFolder`: its gstreamer-1.0/ and
// lib/gstreamer-1.0/ folders when present, else its own plug-in files
// (libgst<name>.<module suffix>, which GStreamer's libraries, named
// libgst<name>-1.0..., are not). `moduleSuffix` is "dll" or "so".
BundledPlugins findBundledPlugins(const std::filesystem::path& libraryFolder, const std::string& moduleSuffix);

// GStreamer's start-up arguments for `plugins`: a program name and, when
// there are folders, --gst-plugin-path with them joined by `separator`.
std::vector<std::string> startArguments(const BundledPlugins& plugins, char separator);

}  // namespace capture
