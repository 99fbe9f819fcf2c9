// What one of the library's GStreamer debug categories logs while it lives,
// collected here instead of printed (GStreamer's own log function is off
// meanwhile). Link GStreamer beside this header (tobrel_capture brings it).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

namespace tobrel::test {

class CategoryLog {
 public:
  CategoryLog(std::string category, GstDebugLevel level) : category_(std::move(category)) {
    gst_debug_remove_log_function(gst_debug_log_default);
    gst_debug_add_log_function(&CategoryLog::collect, this, nullptr);
    gst_debug_set_active(TRUE);
    gst_debug_set_threshold_for_name(category_.c_str(), level);
  }
  ~CategoryLog() {
    gst_debug_remove_log_function_by_data(this);
    gst_debug_unset_threshold_for_name(category_.c_str());
  }
  CategoryLog(const CategoryLog&) = delete;
  CategoryLog& operator=(const CategoryLog&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& text) {
    for (const std::string& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void collect(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                      GstDebugMessage* message, gpointer user) {
    auto* self = static_cast<CategoryLog*>(user);
    if (self->category_ != gst_debug_category_get_name(category)) return;
    std::lock_guard lock(self->mutex_);
    self->lines_.emplace_back(gst_debug_message_get(message));
  }

  const std::string category_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tobrel::test
