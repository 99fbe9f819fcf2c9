/*
 * Finds the local files that the elements of a bin name and tells why the first unusable one is
 * refused, or returns an empty string. refusedElementFile walks the bin, and refusedFileOf turns
 * an element's properties or URI into a path and picks the check for a read file, a written file
 * or a numbered sequence. Sequences get their file names from fileOfPattern, one index at a time.
 * An element that names no local file passes.
 */
#include "capture/element_files.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "capture/gst_ptr.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/path_text.h"

namespace capture {
namespace {

// The longest width or precision a pattern may ask for.
constexpr int kMaxPatternDigits = 3;

bool readable(const std::string& path) {
  return platform::readInputFilePrefix(path, 0).fault == platform::InputFileFault::kNone;
}

// With forward slashes as the description has it: GStreamer's filesrc
// turns them into backslashes on Windows.
std::string shown(const std::string& path) { return platform::launchPath(platform::pathFromUtf8(path)); }

std::string unreadable(const std::string& path) { return "reads " + shown(path) + ", which cannot be read"; }

// An unset property and one that is missing, unreadable or of another type all give nullopt. The
// type must match exactly because g_object_get stores a gchar* through the pointer.
std::optional<std::string> stringProperty(GstElement* element, const char* name) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  if (!spec || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_STRING || !(spec->flags & G_PARAM_READABLE)) return std::nullopt;
  gchar* value = nullptr;
  g_object_get(element, name, &value, nullptr);
  const GstPtr<gchar> owned(value);
  if (!owned) return std::nullopt;
  return std::string(owned.get());
}

int intProperty(GstElement* element, const char* name, int fallback) {
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name);
  if (!spec || G_PARAM_SPEC_VALUE_TYPE(spec) != G_TYPE_INT || !(spec->flags & G_PARAM_READABLE)) return fallback;
  int value = fallback;
  g_object_get(element, name, &value, nullptr);
  return value;
}

bool handlesProtocol(GstElement* element, GstURIType type, const char* protocol) {
  if (!GST_IS_URI_HANDLER(element) || gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) != type) return false;
  const gchar* const* protocols = gst_uri_handler_get_protocols(GST_URI_HANDLER(element));
  for (; protocols && *protocols; ++protocols) {
    if (g_ascii_strcasecmp(*protocols, protocol) == 0) return true;
  }
  return false;
}

// The local path of a file:// URI (or of a multifile:// one, whose path is a
// pattern); nullopt for any other URI.
std::optional<std::string> pathOfUri(const std::string& uri) {
  const GstPtr<gchar> protocol(gst_uri_get_protocol(uri.c_str()));
  if (!protocol) return std::nullopt;
  std::string fileUri = uri;
  if (g_ascii_strcasecmp(protocol.get(), "multifile") == 0) {
    fileUri = "file" + uri.substr(std::strlen("multifile"));
  } else if (g_ascii_strcasecmp(protocol.get(), "file") != 0) {
    return std::nullopt;
  }
  const GstPtr<gchar> path(g_filename_from_uri(fileUri.c_str(), nullptr, nullptr));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

// Every file of a numbered sequence, from `first` to `last` (-1: no last)
// or the first one missing; a pattern without a conversion names one file.
std::string refusedSequence(const std::string& pattern, int first, int last) {
  const std::optional<std::string> firstFile = fileOfPattern(pattern, first);
  if (!firstFile) return "reads files named by " + shown(pattern) + ", which is not a pattern of one number";
  if (!readable(*firstFile)) return unreadable(*firstFile);
  // The file of `first` was checked above, so first 2 and last 4 check files 3 and 4 here, and a
  // non-negative `last` below `first` adds none. The INT_MAX test keeps ++index from overflowing.
  for (int index = first; index < INT_MAX && (last < 0 || index < last);) {
    const std::optional<std::string> file = fileOfPattern(pattern, ++index);
    // A pattern without a conversion gives the same name for every index; without this stop the
    // loop would check one file over and over.
    if (!file || *file == *firstFile) break;
    const platform::InputFileFault fault = platform::readInputFilePrefix(*file, 0).fault;
    // A missing file ends the sequence; anything that is there must be a file.
    if (fault == platform::InputFileFault::kNotARegularFile) return unreadable(*file);
    if (fault != platform::InputFileFault::kNone) break;
  }
  return {};
}

std::string refusedReadFile(const std::string& path) { return readable(path) ? std::string() : unreadable(path); }

std::string refusedWrittenFile(const std::string& path) {
  if (platform::outputPathFault(path) == platform::OutputFileFault::kNone) return {};
  return "writes " + shown(path) + ", which is not a regular file or a new one";
}

// What one element would open, checked.
std::string refusedFileOf(GstElement* element) {
  // Asked before the general URI case, since the location property holds the pattern as it is, and
  // the element's own first and last index go with it.
  if (handlesProtocol(element, GST_URI_SRC, "multifile")) {
    const std::optional<std::string> pattern = stringProperty(element, "location");
    if (!pattern) return {};
    // The larger index wins: index 0 with start-index 7 begins at file 7.
    const int first = std::max(intProperty(element, "index", 0), intProperty(element, "start-index", 0));
    return refusedSequence(*pattern, first, intProperty(element, "stop-index", -1));
  }
  std::optional<std::string> uri;
  // Stays false for an element that is no URI handler, so a path from its "uri" property is
  // checked as a file to read.
  const bool sink =
      GST_IS_URI_HANDLER(element) && gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) == GST_URI_SINK;
  if (GST_IS_URI_HANDLER(element)) {
    if (const GstPtr<gchar> handled{gst_uri_handler_get_uri(GST_URI_HANDLER(element))}) uri = handled.get();
  } else {
    // Elements that make their source once they run (uridecodebin).
    uri = stringProperty(element, "uri");
  }
  if (!uri) return {};
  const GstPtr<gchar> protocol(gst_uri_get_protocol(uri->c_str()));
  const std::optional<std::string> path = pathOfUri(*uri);
  if (!path) return {};
  if (sink) return refusedWrittenFile(*path);
  if (protocol && g_ascii_strcasecmp(protocol.get(), "multifile") == 0) return refusedSequence(*path, 0, -1);
  return refusedReadFile(*path);
}

}  // namespace

// Copies literal text and expands the one conversion: "img%03d.png" with index 7 gives
// "img007.png", and "100%%" gives "100%". A lone "%" at the end runs out of characters and is
// refused by the conversion check.
std::optional<std::string> fileOfPattern(std::string_view pattern, int index) {
  std::string format;  // the conversion, rebuilt from what was checked
  std::string name;
  bool converted = false;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c != '%') {
      name.push_back(c);
      continue;
    }
    if (++at < pattern.size() && pattern[at] == '%') {
      name.push_back('%');
      continue;
    }
    if (converted) return std::nullopt;
    format = "%";
    while (at < pattern.size() && std::strchr("-+ #0", pattern[at]) && format.size() < 8)
      format.push_back(pattern[at++]);
    // The first pass reads the width, the second a '.' and the precision: "%5.3d" takes 5, then
    // .3. A '*' or a length modifier is no digit and fails the check below, so the format reads
    // just the one int passed.
    for (const bool precision : {false, true}) {
      if (precision) {
        if (at >= pattern.size() || pattern[at] != '.') break;
        format.push_back(pattern[at++]);
      }
      int digits = 0;
      while (at < pattern.size() && pattern[at] >= '0' && pattern[at] <= '9') {
        if (++digits > kMaxPatternDigits) return std::nullopt;
        format.push_back(pattern[at++]);
      }
    }
    if (at >= pattern.size() || !std::strchr("diuxXo", pattern[at])) return std::nullopt;
    format.push_back(pattern[at]);
    char number[1100];  // a width of 999 and the longest int
    const int written = std::snprintf(number, sizeof number, format.c_str(), index);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof number) return std::nullopt;
    name += number;
    converted = true;
  }
  return name;
}

std::string refusedElementFile(GstBin* bin) {
  std::string refused;
  GstIterator* elements = gst_bin_iterate_recurse(bin);
  GValue item = G_VALUE_INIT;
  while (refused.empty() && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    refused = refusedFileOf(GST_ELEMENT(g_value_get_object(&item)));
    // Drops the reference to this element but keeps the value's type, ready for the next step.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  return refused;
}

}  // namespace capture
