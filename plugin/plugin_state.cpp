#include "plugin/plugin_state.h"

#include <new>

namespace tobrel {

PluginState& pluginState() {
  // Deliberately leaked: a destructor run at unload could reach a capture
  // engine whose threads and GStreamer have already gone.
  static PluginState* const state = new PluginState();
  return *state;
}

void discardFrameBuffer() {
  PluginState& s = pluginState();
  std::lock_guard lock(s.frameMutex);
  s.frameBytes.reset();
  s.frameBytesPerPixel = 0;
}

}  // namespace tobrel
