#include "capture/diagnostics.h"

namespace capture::diagnostics {

// Made at first use; GStreamer applies GST_DEBUG's thresholds to a category
// when it is made after initialisation, and at initialisation otherwise.
GstDebugCategory* devices() {
  static GstDebugCategory* const category =
      _gst_debug_category_new("tobrel-devices", 0, "UnityTobrel cameras: device providers and virtual cameras");
  return category;
}

GstDebugCategory* pipeline() {
  static GstDebugCategory* const category =
      _gst_debug_category_new("tobrel-pipeline", 0, "UnityTobrel capture pipelines");
  return category;
}

GstDebugCategory* glib() {
  static GstDebugCategory* const category =
      _gst_debug_category_new("tobrel-glib", 0, "GLib's and GStreamer's own messages in UnityTobrel's process");
  return category;
}

GstDebugCategory* tracking() {
  static GstDebugCategory* const category =
      _gst_debug_category_new("tobrel-tracking", 0, "UnityTobrel marker tracking: boards");
  return category;
}

}  // namespace capture::diagnostics
