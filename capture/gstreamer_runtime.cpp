#include "capture/gstreamer_runtime.h"

#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "capture/bundled_plugins.h"
#include "capture/diagnostics.h"
#include "capture/glib_messages.h"
#include "platform/module_loading.h"
#include "platform/module_path.h"
#include "platform/path_text.h"

namespace capture {

namespace {

// Every shipped plug-in file, those GStreamer's registry scans and those
// loaded one by one.
std::vector<std::filesystem::path> everyPluginFile(const BundledPlugins& bundled) {
  std::vector<std::filesystem::path> files = bundled.folderFiles;
  files.insert(files.end(), bundled.files.begin(), bundled.files.end());
  return files;
}

// The plug-ins are named to GStreamer through its UTF-8 interfaces (its
// start-up arguments would be read in the system's code page on Windows).
void addBundledPlugins(const BundledPlugins& bundled) {
  GstRegistry* registry = gst_registry_get();
  for (const auto& folder : bundled.folders) gst_registry_scan_path(registry, platform::utf8Path(folder).c_str());
  for (const auto& file : bundled.files) {
    GError* error = nullptr;
    // A file that is no plug-in, or one already loaded, is left alone.
    if (GstPlugin* plugin = gst_plugin_load_file(platform::utf8Path(file).c_str(), &error)) {
      gst_object_unref(plugin);
    } else {
      GST_CAT_WARNING(diagnostics::glib(), "plug-in %s not loaded: %s", platform::utf8Path(file).c_str(),
                      error ? error->message : "unknown error");
    }
    if (error) g_error_free(error);
  }
}

}  // namespace

bool ensureGStreamer() {
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] {
    const std::filesystem::path library = platform::moduleFolder(reinterpret_cast<const void*>(&ensureGStreamer));
    const BundledPlugins bundled = findBundledPlugins(library, G_MODULE_SUFFIX);
    if (platform::runtimeShippedWithLibrary()) {
      routeGLibMessages(MessageScope::kWholeProcess);
    } else if (!gst_is_initialized()) {
      routeGLibMessages(MessageScope::kGStreamerDomain);
    }
    // Before GStreamer starts: its registry loads the plug-ins it scans.
    const std::vector<std::string> loaded = platform::loadImportsFrom(library, everyPluginFile(bundled));
    GError* error = nullptr;
    usable = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (!usable) return;
    for (const std::string& name : loaded)
      GST_CAT_INFO(diagnostics::glib(), "loaded %s from the library's folder for its plug-ins", name.c_str());
    addBundledPlugins(bundled);
  });
  return usable;
}

}  // namespace capture
