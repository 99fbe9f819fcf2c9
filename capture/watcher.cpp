#include "capture/watcher.h"

#include <system_error>

#include "capture/pipeline.h"

namespace capture {
namespace {
constexpr const char* kWakeMessage = "tobrel-watcher-wake";
}

Watcher::Watcher(GstBus* pipelineBus, GstBus* monitorBus, GstDevice* device, Handler handler,
                 std::optional<std::chrono::milliseconds> firstFrameTime)
    : pipelineBus_(shareObject(pipelineBus)),
      monitorBus_(shareObject(monitorBus)),
      device_(shareObject(device)),
      handler_(std::move(handler)),
      firstFrameTime_(firstFrameTime) {}

Watcher::~Watcher() { stop(); }

Status Watcher::start() {
  started_ = std::chrono::steady_clock::now();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return Status::ThreadFailure;
  }
  return Status::Done;
}

void Watcher::wake() {
  gst_bus_post(pipelineBus_.get(), gst_message_new_application(nullptr, gst_structure_new_empty(kWakeMessage)));
}

void Watcher::requestEnd() {
  endRequested_ = true;
  wake();
}

void Watcher::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  wake();
  // Joined without a time limit: the thread never blocks longer than one
  // watch interval or one pipeline stop, and returning before it has ended
  // would let a callback run after the capture was stopped.
  thread_.join();
}

Status Watcher::removalOfDevice() {
  if (!monitorBus_ || !device_) return Status::Done;
  while (GstPtr<GstMessage> message{gst_bus_pop_filtered(monitorBus_.get(), GST_MESSAGE_DEVICE_REMOVED)}) {
    // The filter is a bit mask, and every extended message type (devices
    // added and changed among them) shares the extended bit with it.
    if (GST_MESSAGE_TYPE(message.get()) != GST_MESSAGE_DEVICE_REMOVED) continue;
    GstDevice* removed = nullptr;
    gst_message_parse_device_removed(message.get(), &removed);
    GstPtr<GstDevice> owned(removed);
    if (removed == device_.get()) return Status::DeviceLost;
  }
  return Status::Done;
}

Status Watcher::firstFrameOverdue() const {
  if (!firstFrameTime_ || frameArrived_.load(std::memory_order_relaxed)) return Status::Done;
  return std::chrono::steady_clock::now() - started_ >= *firstFrameTime_ ? Status::Timeout : Status::Done;
}

void Watcher::run() {
  const auto watched = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION);
  const auto timeout = static_cast<GstClockTime>(std::chrono::nanoseconds(kWatchInterval).count());
  while (!stopping_) {
    GstPtr<GstMessage> message(gst_bus_timed_pop_filtered(pipelineBus_.get(), timeout, watched));
    if (stopping_) return;
    Status status = message ? statusOfMessage(message.get()) : Status::Done;
    if (succeeded(status)) status = removalOfDevice();
    if (succeeded(status)) status = firstFrameOverdue();
    if (failed(status) || endRequested_) {
      handler_(status);
      return;
    }
  }
}

}  // namespace capture
