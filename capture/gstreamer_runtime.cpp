#include "capture/gstreamer_runtime.h"

#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "capture/bundled_plugins.h"
#include "platform/module_path.h"
#include "platform/path_text.h"

namespace capture {

namespace {

void loadPluginFiles(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    // A file that is no plug-in, or one already loaded, is left alone.
    if (GstPlugin* plugin = gst_plugin_load_file(platform::utf8Path(file).c_str(), nullptr)) gst_object_unref(plugin);
  }
}

}  // namespace

bool ensureGStreamer() {
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] {
    // The plug-ins shipped with the library are named in GStreamer's start-up
    // arguments, never through the environment, which belongs to the host.
    const std::filesystem::path library = platform::moduleFolder(reinterpret_cast<const void*>(&ensureGStreamer));
    const BundledPlugins bundled = findBundledPlugins(library, G_MODULE_SUFFIX);
    std::vector<std::string> arguments = startArguments(bundled, G_SEARCHPATH_SEPARATOR);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    char** argvPointer = argv.data();
    GError* error = nullptr;
    usable = gst_init_check(&argc, &argvPointer, &error);
    if (error) g_error_free(error);
    if (!usable) return;
    loadPluginFiles(bundled.files);
  });
  return usable;
}

}  // namespace capture
