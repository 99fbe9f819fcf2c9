// GLib's and GStreamer's messages in the library's process reach its
// tobrel-glib debug category, not stderr; on a platform where GLib is the
// system's, the host's own log domains are left to the host.
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "capture/gstreamer_runtime.h"
#include "platform/module_loading.h"

namespace capture {
namespace {

// What GStreamer's debug system received in tobrel-glib.
class CategoryLog {
 public:
  // Into this log alone: GStreamer's own log function would print it.
  CategoryLog() {
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(&CategoryLog::receive, this, nullptr);
    gst_debug_set_active(TRUE);
    gst_debug_set_threshold_for_name("tobrel-glib", GST_LEVEL_DEBUG);
  }
  ~CategoryLog() {
    gst_debug_remove_log_function_by_data(this);
    gst_debug_unset_threshold_for_name("tobrel-glib");
  }
  CategoryLog(const CategoryLog&) = delete;
  CategoryLog& operator=(const CategoryLog&) = delete;

  bool has(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void receive(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                      GstDebugMessage* message, gpointer self) {
    if (std::string(gst_debug_category_get_name(category)) != "tobrel-glib") return;
    auto* log = static_cast<CategoryLog*>(self);
    std::lock_guard lock(log->mutex_);
    log->lines_.emplace_back(gst_debug_message_get(message));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct DomainCase {
  const char* domain;
  bool routedWhereGLibIsShared;
};

TEST(GLibMessages, GoToTheDebugCategoryInsteadOfStderr) {
  ASSERT_TRUE(ensureGStreamer());
  CategoryLog log;
  const bool ownGLib = platform::runtimeShippedWithLibrary();
  for (const DomainCase& c :
       {DomainCase{"GStreamer", true}, DomainCase{"GLib-GObject", false}, DomainCase{"tobrel-test-host", false}}) {
    SCOPED_TRACE(c.domain);
    const std::string text = std::string("a warning of ") + c.domain;
    testing::internal::CaptureStderr();
    g_log(c.domain, G_LOG_LEVEL_WARNING, "%s", text.c_str());
    const std::string printed = testing::internal::GetCapturedStderr();
    const bool routed = ownGLib || c.routedWhereGLibIsShared;
    EXPECT_EQ(log.has(text), routed);
    if (routed) {
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_NE(printed.find(text), std::string::npos) << "the host's own domain lost its message";
    }
  }
  if (ownGLib) {
    testing::internal::CaptureStderr();
    g_printerr("printed through g_printerr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.has("printed through g_printerr"));
  }
}

}  // namespace
}  // namespace capture
