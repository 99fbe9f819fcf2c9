#include "capture/capture_session.h"

#include "capture/diagnostics.h"
#include "capture/sample_handover.h"
#include "capture/sample_image.h"
#include "capture/virtual_cameras.h"

namespace capture {

CaptureSession::CaptureSession(ImageFormat format, FrameCallback callback, void* user)
    : format_(format), callback_(callback), user_(user) {}

std::unique_ptr<CaptureSession> CaptureSession::start(GstDevice* device, const Mode& mode, ImageFormat format,
                                                      FrameCallback callback, void* user, GstBus* monitorBus,
                                                      Status* why) {
  std::unique_ptr<CaptureSession> self(new CaptureSession(format, callback, user));
  // A system camera's frames may live in its own memory, which goes when
  // the pipeline stops: they are copied, not kept.
  self->keepFrames_ = isVirtualCamera(device);
  self->pipeline_ = Pipeline::build(device, mode, why);
  if (!self->pipeline_) return nullptr;

  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &CaptureSession::onNewSample;
  gst_app_sink_set_callbacks(self->pipeline_->sink(), &callbacks, self.get(), nullptr);

  CaptureSession* session = self.get();
  // A camera whose pipeline runs but never delivers fails its capture, as a
  // grab fails, instead of leaving the stream waiting for ever.
  self->watcher_ = std::make_unique<Watcher>(
      self->pipeline_->bus(), monitorBus, device, [session](Status status) { session->end(status); }, kFirstFrameTime);
  if (!self->pipeline_->play()) {
    *why = Status::PipelineFailure;
    return nullptr;
  }
  if (const Status status = self->watcher_->start(); failed(status)) {
    *why = status;
    return nullptr;
  }
  *why = Status::Done;
  return self;
}

CaptureSession::~CaptureSession() { stop(); }

void CaptureSession::stop() {
  ended_ = true;
  if (watcher_) watcher_->stop();
  if (pipeline_) pipeline_->stop();
  // No delivery starts once the pipeline has stopped; wait out one that may
  // still be returning.
  const std::lock_guard<std::mutex> delivered(deliveryMutex_);
}

GstFlowReturn CaptureSession::onNewSample(GstAppSink* sink, gpointer self) {
  // No exception may unwind through GStreamer's C frames.
  try {
    return static_cast<CaptureSession*>(self)->deliver(sink);
  } catch (...) {
    return GST_FLOW_ERROR;
  }
}

GstFlowReturn CaptureSession::deliver(GstAppSink* sink) {
  const std::lock_guard<std::mutex> delivering(deliveryMutex_);
  GstPtr<GstSample> sample(gst_app_sink_pull_sample(sink));
  if (ended_) return GST_FLOW_EOS;
  if (!sample) return GST_FLOW_OK;
  acceptSample(sample.get());
  watcher_->frameArrived();
  Status status = Status::Done;
  // A grey frame is converted into the session's scratch, which the next
  // frame reuses: that image lives only through the callback. A colour
  // frame of a virtual camera has its pixels (the sample's) to itself and is
  // handed out owned by a CaptureImagePtr, which the callback may keep
  // instead of copying it; a system camera's is only lent for the call.
  std::unique_ptr<CaptureImage> made = imageFromSample(sample.get(), format_, &status, &greyPixels_);
  const std::shared_ptr<const CaptureImage> keepable = keepFrames_ && made && made->format() == ImageFormat::Colour
                                                           ? std::shared_ptr<const CaptureImage>(std::move(made))
                                                           : nullptr;
  const CaptureImage* image = keepable ? keepable.get() : made.get();
  if (callback_(status, image, user_)) return GST_FLOW_OK;
  // The callback ends the capture: the watcher stops the pipeline, since the
  // streaming thread cannot.
  ended_ = true;
  watcher_->requestEnd();
  return GST_FLOW_EOS;
}

void CaptureSession::end(Status status) {
  // Whatever ended the capture has also stopped its data.
  pipeline_->stopEnded();
  if (failed(status) && !ended_.exchange(true)) {
    GST_CAT_INFO(diagnostics::pipeline(), "the capture ended: %s", describeStatus(status));
    callback_(status, nullptr, user_);
  }
}

}  // namespace capture
