#include "capture/glib_messages.h"

#include <gst/gst.h>

#include "capture/diagnostics.h"

namespace capture {
namespace {

GstDebugLevel levelOf(GLogLevelFlags level) {
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return GST_LEVEL_ERROR;
  if (level & G_LOG_LEVEL_WARNING) return GST_LEVEL_WARNING;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return GST_LEVEL_INFO;
  return GST_LEVEL_DEBUG;
}

void logMessage(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  // A fatal message ends the process right after (G_DEBUG=fatal-criticals
  // asks for that): it is shown as GLib shows it, so that the end explains
  // itself.
  if (level & G_LOG_FLAG_FATAL) g_log_default_handler(domain, level, message, nullptr);
  GST_CAT_LEVEL_LOG(diagnostics::glib(), levelOf(level), nullptr, "%s: %s", domain ? domain : "(no domain)",
                    message ? message : "");
}

constexpr auto kEveryLevel = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

}  // namespace

void routeGLibMessages(MessageScope scope) {
  // g_printerr is left alone: GStreamer's own debug log writes through it
  // on Windows, and it prints only what the user asked for (GST_DEBUG).
  if (scope == MessageScope::kWholeProcess) {
    g_log_set_default_handler(logMessage, nullptr);
  } else {
    g_log_set_handler("GStreamer", kEveryLevel, logMessage, nullptr);
  }
}

}  // namespace capture
