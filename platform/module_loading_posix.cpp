#include "platform/module_loading.h"

namespace platform {

// GLib and GStreamer are the system's: the host may use them too.
bool runtimeShippedWithLibrary() { return false; }

// The dynamic linker finds a plug-in's libraries through its run path and
// the system's folders.
std::vector<std::string> loadImportsFrom(const std::filesystem::path&, const std::vector<std::filesystem::path>&) {
  return {};
}

}  // namespace platform
