#include "capture/virtual_source.h"

#include <glib/gstdio.h>

#include "capture/launch_properties.h"
#include "platform/input_file.h"
#include "platform/path_text.h"

namespace capture {
namespace {

// The element that ends every virtual camera's description; its output is
// the bin's.
constexpr const char* kOutputName = "tobrel-virtual-output";

void tell(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// The URI an element reads from: a source's URI handler, or the "uri"
// property of elements that make their source later (uridecodebin).
GstPtr<gchar> uriReadBy(GstElement* element) {
  if (GST_IS_URI_HANDLER(element) && gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) == GST_URI_SRC) {
    return GstPtr<gchar>(gst_uri_handler_get_uri(GST_URI_HANDLER(element)));
  }
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "uri");
  if (!spec || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_STRING || !(spec->flags & G_PARAM_READABLE)) return nullptr;
  gchar* uri = nullptr;
  g_object_get(element, "uri", &uri, nullptr);
  return GstPtr<gchar>(uri);
}

// The first local file that an element of `bin` would read but that cannot
// be read; empty when there is none.
std::string unreadableFile(GstBin* bin) {
  std::string missing;
  GstIterator* elements = gst_bin_iterate_recurse(bin);
  GValue item = G_VALUE_INIT;
  while (missing.empty() && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    const GstPtr<gchar> uri = uriReadBy(GST_ELEMENT(g_value_get_object(&item)));
    g_value_reset(&item);
    if (!uri || !gst_uri_has_protocol(uri.get(), "file")) continue;
    const GstPtr<gchar> path(g_filename_from_uri(uri.get(), nullptr, nullptr));
    if (!path) continue;
    // Opened as an input file is: a FIFO or device would block the element
    // that opens it when the pipeline starts, on the host's thread.
    if (platform::readInputFilePrefix(path.get(), 0).fault != platform::InputFileFault::kNone) missing = path.get();
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  return missing;
}

}  // namespace

std::string virtualSourceDescription(const std::string& source) {
  return source + " ! videorate ! videoconvert ! videoscale name=" + kOutputName;
}

GstPtr<GstElement> makeVirtualSource(const std::string& description, const gchar* name, std::string* why) {
  // Checked first: the parser would print GLib's warning and go on.
  if (std::string rejected = rejectedProperty(description); !rejected.empty()) {
    tell(why, std::move(rejected));
    return nullptr;
  }
  GError* rawError = nullptr;
  GstElement* parsed =
      gst_parse_bin_from_description_full(description.c_str(), FALSE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawError);
  const GstPtr<GError> error(rawError);
  GstPtr<GstElement> bin = sinkFloating(parsed);
  if (!bin || error) {
    tell(why, std::string("does not parse: ") + (error ? error->message : "no element"));
    return nullptr;
  }
  const GstPtr<GstElement> output(gst_bin_get_by_name(GST_BIN(bin.get()), kOutputName));
  const GstPtr<GstPad> outputPad(output ? gst_element_get_static_pad(output.get(), "src") : nullptr);
  if (!outputPad || gst_pad_is_linked(outputPad.get())) {
    tell(why, "has no video output");
    return nullptr;
  }
  if (const std::string file = unreadableFile(GST_BIN(bin.get())); !file.empty()) {
    // With forward slashes as the description has it: GStreamer's filesrc
    // turns them into backslashes on Windows.
    tell(why, "reads " + platform::launchPath(platform::pathFromUtf8(file)) + ", which cannot be read");
    return nullptr;
  }
  if (!gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", outputPad.get()))) {
    tell(why, "has no video output");
    return nullptr;
  }
  if (name) gst_object_set_name(GST_OBJECT(bin.get()), name);
  return bin;
}

}  // namespace capture
