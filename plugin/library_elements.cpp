#include "plugin/library_elements.h"

#include <mutex>

#include "capture/gstreamer_runtime.h"
#include "sim/scene_source.h"

namespace tobrel {

bool registerLibraryElements() {
  if (!capture::ensureGStreamer()) return false;
  static std::once_flag once;
  std::call_once(once, [] {
    // Each element of the library's own is registered here.
    sim::registerSceneSource();
  });
  return true;
}

}  // namespace tobrel
