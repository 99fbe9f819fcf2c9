// GLib's and GStreamer's messages in the library's process reach its
// tobrel-glib debug category, not stderr; on a platform where GLib is the
// system's, the host's own log domains are left to the host.
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "capture/gstreamer_runtime.h"
#include "platform/module_loading.h"
#include "tests/support/category_log.h"

namespace capture {
namespace {

struct DomainCase {
  const char* domain;
  bool routedWhereGLibIsShared;
};

TEST(GLibMessages, GoToTheDebugCategoryInsteadOfStderr) {
  ASSERT_TRUE(ensureGStreamer());
  tobrel::test::CategoryLog log("tobrel-glib", GST_LEVEL_DEBUG);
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
}

}  // namespace
}  // namespace capture
