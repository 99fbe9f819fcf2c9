// Owning handles for GStreamer and GLib objects: each unique_ptr gives back
// exactly the one reference it holds.
#pragma once

#include <memory>

#include <gst/gst.h>

namespace capture {

// GstObject and its subclasses (elements, buses, devices, pads, monitors).
template <class T>
struct GstDeleter {
  void operator()(T* object) const { gst_object_unref(object); }
};
template <>
struct GstDeleter<GstCaps> {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
template <>
struct GstDeleter<GstSample> {
  void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
template <>
struct GstDeleter<GstMessage> {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
template <>
struct GstDeleter<GstStructure> {
  void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
template <>
struct GstDeleter<GError> {
  void operator()(GError* error) const { g_error_free(error); }
};
template <>
struct GstDeleter<gchar> {
  void operator()(gchar* text) const { g_free(text); }
};

template <class T>
using GstPtr = std::unique_ptr<T, GstDeleter<T>>;

// Takes over a reference the caller already owns (transfer full).
template <class T>
GstPtr<T> adopt(T* object) {
  return GstPtr<T>(object);
}

// Adds a reference to a borrowed GstObject (transfer none) and owns it.
template <class T>
GstPtr<T> shareObject(T* object) {
  return GstPtr<T>(object ? static_cast<T*>(gst_object_ref(object)) : nullptr);
}

// Takes a new element's floating reference: the handle owns the element
// until it is given to a bin (gst_bin_add takes its own reference).
inline GstPtr<GstElement> sinkFloating(GstElement* element) {
  return GstPtr<GstElement>(element ? static_cast<GstElement*>(gst_object_ref_sink(element)) : nullptr);
}

}  // namespace capture
