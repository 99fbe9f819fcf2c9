// Loading the libraries a bundled module needs before something else loads
// the module by its full path. The one place that knows how the platform's
// loader finds a library's imports.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// Whether GLib and GStreamer in this process are copies shipped with the
// library (Windows: the DLLs beside it), not the system's, which the host
// may use as well (Linux).
bool runtimeShippedWithLibrary();

// Loads, each by its full path, the libraries in `folder` that one of
// `modules` imports, and gives their file names. GLib loads a plug-in by its
// full path, but Windows resolves that plug-in's own imports by name through
// the standard search order (program folder, system folders, working
// directory, PATH), where the folder is not; a DLL already loaded under that
// name is taken instead. Each is loaded with its own folder searched first
// for its imports (LOAD_WITH_ALTERED_SEARCH_PATH): the process's DLL search
// path and PATH stay as the host set them. They stay loaded for the life of
// the process, as GStreamer's plug-ins do. Where the loader finds a
// library's needs itself (ELF's run path) nothing is loaded.
std::vector<std::string> loadImportsFrom(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& modules);

}  // namespace platform
