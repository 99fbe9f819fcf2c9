#include "plugin/plugin_state.h"

#include <new>

namespace tobrel {

PluginState& pluginState() {
  // Deliberately leaked: a destructor run at unload could reach a capture
  // engine whose threads and GStreamer have already gone.
  static PluginState* const state = new PluginState();
  return *state;
}

void PluginState::resetTracker() {
  trackerSetUp.reset();
  tracker.reset();
  patternCount = 0;
  markerList = nullptr;
  markerCount = 0;
  boardResultsCurrent = false;
}

}  // namespace tobrel
