#include "capture/gstreamer_runtime.h"

#include <mutex>

#include <gst/gst.h>

namespace capture {

bool ensureGStreamer() {
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] {
    // No arguments: GStreamer reads only its own environment variables.
    GError* error = nullptr;
    usable = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
  });
  return usable;
}

}  // namespace capture
