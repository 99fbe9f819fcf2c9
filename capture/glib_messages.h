// GLib's and GStreamer's own messages (g_warning, g_critical, g_message),
// which GLib writes to stderr unless someone handles them, go into the
// tobrel-glib debug category instead: the library prints nothing.
#pragma once

namespace capture {

enum class MessageScope {
  // GLib is the library's own copy: every log domain's messages are the
  // library's to route.
  kWholeProcess,
  // GLib is shared with the host, whose own domains and handlers are left
  // alone: only the GStreamer domain (its registry's and elements'
  // messages), and only when the library is the one starting GStreamer in
  // the process.
  kGStreamerDomain,
};

// Installs the handlers for `scope`. Call once, before GStreamer starts, so
// that the registry's messages during start-up are routed as well.
void routeGLibMessages(MessageScope scope);

}  // namespace capture
