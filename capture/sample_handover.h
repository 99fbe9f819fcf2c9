// The hand-over of a sample from the streaming thread that filled it to the
// thread that pulls it from the appsink, made visible to ThreadSanitizer.
// appsink queues samples behind GLib's locks, which are futexes that
// ThreadSanitizer does not see, so the filling of a pulled sample's memory
// shows no order with its reading. In a ThreadSanitizer build the sink's pad
// announces each buffer as it arrives (on the streaming thread, after every
// element before the sink has written it) and the puller accepts the
// sample's buffer; in any other build both do nothing.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#if defined(__SANITIZE_THREAD__)
#define TOBREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOBREL_THREAD_SANITIZER 1
#endif
#endif

#ifdef TOBREL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace capture {

#ifdef TOBREL_THREAD_SANITIZER

namespace handover {

inline gboolean announceListed(GstBuffer** buffer, guint, gpointer) {
  __tsan_release(*buffer);
  return TRUE;
}

inline GstPadProbeReturn announce(GstPad*, GstPadProbeInfo* info, gpointer) {
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    __tsan_release(gst_pad_probe_info_get_buffer(info));
  } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    gst_buffer_list_foreach(gst_pad_probe_info_get_buffer_list(info), &announceListed, nullptr);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace handover

// Makes the sink's pad announce every buffer that reaches it.
inline void announceSamplesAt(GstAppSink* sink) {
  GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(sink), "sink");
  if (!pad) return;
  gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    &handover::announce, nullptr, nullptr);
  gst_object_unref(pad);
}

// After a pull: what the streaming thread wrote into the sample's buffer
// before the sink took it happens before what follows.
inline void acceptSample(GstSample* sample) {
  if (GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr) __tsan_acquire(buffer);
}

#else

inline void announceSamplesAt(GstAppSink*) {}
inline void acceptSample(GstSample*) {}

#endif

}  // namespace capture
