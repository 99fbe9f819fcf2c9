#include "capture/pipeline.h"

#include <cstring>

#include "capture/bounded_state.h"
#include "capture/diagnostics.h"
#include "capture/sample_handover.h"

namespace capture {
namespace {

// A decodebin output pad is linked to the converter when it carries video.
void linkDecodedPad(GstElement*, GstPad* pad, gpointer converter) {
  GstPtr<GstPad> sinkPad(gst_element_get_static_pad(static_cast<GstElement*>(converter), "sink"));
  if (!sinkPad || gst_pad_is_linked(sinkPad.get())) return;
  GstPtr<GstCaps> caps(gst_pad_get_current_caps(pad));
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  const GstStructure* structure =
      caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  if (!structure || !g_str_has_prefix(gst_structure_get_name(structure), "video/")) return;
  gst_pad_link(pad, sinkPad.get());
}

GstElement* addElement(GstBin* bin, const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) GST_CAT_WARNING(diagnostics::pipeline(), "no GStreamer element %s: is its plugin installed?", factory);
  if (element && !gst_bin_add(bin, element)) return nullptr;
  return element;
}

// An error message's text, source and details, for the debug log.
void logError(GstMessage* message, const GError* error) {
  gchar* rawDetails = nullptr;
  gst_message_parse_error(message, nullptr, &rawDetails);
  GstPtr<gchar> details(rawDetails);
  GST_CAT_WARNING(diagnostics::pipeline(), "the capture pipeline failed in %s: %s (%s)", GST_MESSAGE_SRC_NAME(message),
                  error ? error->message : "unknown error", details ? details.get() : "no details");
}

// Why build() gave up, for the debug log.
std::unique_ptr<Pipeline> refuse(const char* reason) {
  GST_CAT_WARNING(diagnostics::pipeline(), "cannot build the capture pipeline: %s", reason);
  return nullptr;
}

bool isRaw(const GstCaps* caps) {
  return gst_caps_get_size(caps) > 0 &&
         std::strcmp(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "video/x-raw") == 0;
}

}  // namespace

std::unique_ptr<Pipeline> Pipeline::build(GstDevice* device, const Mode& mode, Status* why) {
  *why = Status::PipelineFailure;
  if (!device || !mode.caps) return nullptr;
  std::unique_ptr<Pipeline> self(new Pipeline());
  self->pipeline_ = sinkFloating(gst_pipeline_new(nullptr));
  if (!self->pipeline_) return nullptr;
  GstBin* bin = GST_BIN(self->pipeline_.get());

  GstElement* source = gst_device_create_element(device, nullptr);
  if (!source || !gst_bin_add(bin, source)) {
    if (source) gst_object_unref(gst_object_ref_sink(source));
    return refuse("the camera's source element cannot be made");
  }
  GstElement* filter = addElement(bin, "capsfilter");
  GstElement* decoder = isRaw(mode.caps.get()) ? nullptr : addElement(bin, "decodebin");
  GstElement* converter = addElement(bin, "videoconvert");
  GstElement* scaler = addElement(bin, "videoscale");
  GstElement* sink = addElement(bin, "appsink");
  if (!filter || !converter || !scaler || !sink || (!decoder && !isRaw(mode.caps.get())))
    return refuse("an element is missing");

  g_object_set(filter, "caps", mode.caps.get(), nullptr);
  GstPtr<GstCaps> rgb(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT,
                                          mode.info.width, "height", G_TYPE_INT, mode.info.height, nullptr));
  self->sink_ = GST_APP_SINK(sink);
  announceSamplesAt(self->sink_);
  gst_app_sink_set_caps(self->sink_, rgb.get());
  // Whether the sink syncs to the clock is settled in play(). The latest
  // sample is what counts, so a grab keeps one and drops older ones.
  g_object_set(sink, "sync", FALSE, "qos", FALSE, "enable-last-sample", FALSE, "max-buffers", 1u, "drop", TRUE,
               nullptr);

  if (!gst_element_link(source, filter)) return refuse("the source does not link to the mode's caps");
  if (decoder) {
    if (!gst_element_link(filter, decoder)) return refuse("the mode's caps do not link to a decoder");
    g_signal_connect(decoder, "pad-added", G_CALLBACK(linkDecodedPad), converter);
  } else if (!gst_element_link(filter, converter)) {
    return refuse("the mode's caps do not link to the converter");
  }
  if (!gst_element_link_many(converter, scaler, sink, nullptr))
    return refuse("the converter does not link to the sink");

  self->bus_ = adopt(gst_element_get_bus(self->pipeline_.get()));
  *why = Status::Done;
  return self;
}

Pipeline::~Pipeline() { stop(); }

bool Pipeline::play() {
  // A live source (a camera) delivers at its own pace, and syncing would
  // only add latency. Any other source (a file, a still) is read as fast as
  // it decodes, so the sink hands each sample on at its time stamp, which
  // the capsfilter's rate has set: a live pipeline is the one that does not
  // preroll.
  running_ = true;
  const std::optional<GstStateChangeReturn> paused = setStateWithin(pipeline_.get(), GST_STATE_PAUSED);
  std::optional<GstStateChangeReturn> playing;
  if (paused && *paused != GST_STATE_CHANGE_FAILURE) {
    g_object_set(sink_, "sync", *paused != GST_STATE_CHANGE_NO_PREROLL, nullptr);
    playing = setStateWithin(pipeline_.get(), GST_STATE_PLAYING);
    if (playing && *playing != GST_STATE_CHANGE_FAILURE) return true;
  }
  if (abandonedIfStuck(paused && (*paused == GST_STATE_CHANGE_FAILURE || playing))) return false;
  GST_CAT_WARNING(diagnostics::pipeline(), "the capture pipeline did not start playing");
  // The pipeline is given up: its errors tell why.
  while (GstPtr<GstMessage> message{gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR)}) {
    GError* raw = nullptr;
    gst_message_parse_error(message.get(), &raw, nullptr);
    GstPtr<GError> error(raw);
    logError(message.get(), error.get());
  }
  stopEnded();
  return false;
}

void Pipeline::stop() {
  if (!running_) return;
  // Paused first, until the sink holds a frame: then every streaming thread
  // waits in a sink or in a paused live source, and leaves only with
  // "flushing" once the pipeline goes down. Elements that reset their state
  // while their own thread still runs (imagefreeze divides by its reset
  // rate) need that; without it, going down straight from PLAYING finds such
  // a thread between two frames.
  const std::optional<GstStateChangeReturn> paused = setStateWithin(pipeline_.get(), GST_STATE_PAUSED);
  if (abandonedIfStuck(paused.has_value())) return;
  if (*paused == GST_STATE_CHANGE_ASYNC) {
    gst_element_get_state(pipeline_.get(), nullptr, nullptr,
                          static_cast<GstClockTime>(std::chrono::nanoseconds(kParkTimeout).count()));
  }
  stopEnded();
}

void Pipeline::stopEnded() {
  if (pipeline_ && !abandoned_) abandonedIfStuck(setStateWithin(pipeline_.get(), GST_STATE_NULL).has_value());
  running_ = false;
}

bool Pipeline::abandonedIfStuck(bool changed) {
  if (changed) return false;
  // The change goes on on its own thread, which holds the pipeline until it
  // returns. Its sink hands nothing to the capture any more, which may be
  // gone by then.
  GST_CAT_WARNING(diagnostics::pipeline(),
                  "the capture pipeline did not change state within %lld ms: it is left to finish alone",
                  static_cast<long long>(kStateChangeTimeout.count()));
  GstAppSinkCallbacks none{};
  gst_app_sink_set_callbacks(sink_, &none, nullptr, nullptr);
  abandoned_ = true;
  running_ = false;
  return true;
}

GstPtr<GstSample> Pipeline::waitForSample(std::chrono::milliseconds timeout, Status* why) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  constexpr auto kSlice = std::chrono::milliseconds(50);
  const auto endingMessages = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const auto slice = std::min<std::chrono::nanoseconds>(left, kSlice);
    if (GstSample* sample = gst_app_sink_try_pull_sample(sink_, static_cast<GstClockTime>(slice.count()))) {
      acceptSample(sample);
      *why = Status::Done;
      return adopt(sample);
    }
    while (GstPtr<GstMessage> message{gst_bus_pop_filtered(bus_.get(), endingMessages)}) {
      const Status status = statusOfMessage(message.get());
      if (failed(status)) {
        *why = status;
        return nullptr;
      }
    }
  }
  *why = Status::Timeout;
  return nullptr;
}

Status statusOfMessage(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      GST_CAT_INFO(diagnostics::pipeline(), "the camera's stream ended");
      return Status::EndOfStream;
    case GST_MESSAGE_ERROR: {
      GError* raw = nullptr;
      gst_message_parse_error(message, &raw, nullptr);
      GstPtr<GError> error(raw);
      logError(message, error.get());
      const bool lost =
          error && error->domain == GST_RESOURCE_ERROR &&
          (error->code == GST_RESOURCE_ERROR_READ || error->code == GST_RESOURCE_ERROR_NOT_FOUND ||
           error->code == GST_RESOURCE_ERROR_OPEN_READ || error->code == GST_RESOURCE_ERROR_OPEN_READ_WRITE);
      return lost ? Status::DeviceLost : Status::StreamError;
    }
    default: return Status::Done;
  }
}

}  // namespace capture
