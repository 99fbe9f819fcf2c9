#include "plugin/plugin_state.h"

#include <new>

namespace tobrel {

PluginState& pluginState() {
  // Deliberately leaked: a destructor run at unload could reach a capture
  // engine whose threads and GStreamer have already gone.
  static PluginState* const state = new PluginState();
  return *state;
}

}  // namespace tobrel
