// The library's GStreamer debug categories. They are silent unless the user
// asks GStreamer for them, e.g. GST_DEBUG=tobrel*:4 (info) or tobrel*:6:
//   tobrel-devices   which device provider listed which camera, which entry
//                    was left out as a duplicate, and why a virtual camera
//                    entry was skipped
//   tobrel-pipeline  why a capture pipeline could not be built, started or
//                    kept running
//   tobrel-glib      GLib's and GStreamer's own warnings and criticals,
//                    which would otherwise go to stderr; the libraries
//                    loaded before the bundled plug-ins
//   tobrel-tracking  why a board file was not loaded
#pragma once

#include <gst/gst.h>

namespace capture::diagnostics {

GstDebugCategory* devices();
GstDebugCategory* pipeline();
GstDebugCategory* glib();
GstDebugCategory* tracking();

}  // namespace capture::diagnostics
