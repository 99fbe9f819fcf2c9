#include "capture/library_elements.h"

#include "capture/scene_source.h"

namespace capture {

void registerLibraryElements() {
  // Each element of the library's own is registered here with
  // gst_element_register(nullptr, name, rank, type).
  registerSceneSource();
}

}  // namespace capture
