// The watcher: what ends a capture, and how promptly it stops.
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "capture/gstreamer_runtime.h"
#include "capture/mode_list.h"
#include "capture/pipeline.h"
#include "capture/virtual_cameras.h"
#include "capture/watcher.h"
#include "tests/capture/status_printer.h"
#include "tests/support/virtual_camera.h"

namespace capture {
namespace {

using tobrel::test::waitUntil;

// Each test starts with a running watcher on two buses that no real pipeline or monitor feeds; the
// tests post the messages themselves. The callback adds to reports_ under mutex_, since reports
// may arrive while the test thread reads them.
class WatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensureGStreamer());
    pipelineBus_.reset(gst_bus_new());
    monitorBus_.reset(gst_bus_new());
    camera_ = makeVirtualCamera(VirtualCameraSpec{"Watched", "videotestsrc", {{8, 8, 30}}});
    other_ = makeVirtualCamera(VirtualCameraSpec{"Other", "videotestsrc", {{8, 8, 30}}});
    ASSERT_TRUE(camera_ && other_);
    watcher_ = std::make_unique<Watcher>(pipelineBus_.get(), monitorBus_.get(), camera_.get(), [this](Status s) {
      std::lock_guard lock(mutex_);
      reports_.push_back(s);
    });
    ASSERT_EQ(watcher_->start(), Status::Done);
  }
  // Members are destroyed in reverse order, so mutex_ and reports_ would go before watcher_.
  // Resetting it here ends the watcher while everything its callback uses still exists.
  void TearDown() override { watcher_.reset(); }

  // Returns a copy, so the caller compares it without holding the lock.
  std::vector<Status> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // The message keeps its own copy of the error, so ours is freed here; the bus takes over the
  // message.
  void postError(GQuark domain, gint code) {
    GError* error = g_error_new_literal(domain, code, "test error");
    gst_bus_post(pipelineBus_.get(), gst_message_new_error(nullptr, error, nullptr));
    g_error_free(error);
  }

  GstPtr<GstBus> pipelineBus_;
  GstPtr<GstBus> monitorBus_;
  GstPtr<GstDevice> camera_;
  GstPtr<GstDevice> other_;
  std::unique_ptr<Watcher> watcher_;
  std::mutex mutex_;
  std::vector<Status> reports_;
};

// The monitor also tells of devices that come and change (a PipeWire camera
// being set up does both): those are no removal, and are read without a
// critical (the tests run with G_DEBUG=fatal-criticals).
TEST_F(WatcherTest, TheRemovalOfItsDeviceIsALostDevice) {
  gst_bus_post(monitorBus_.get(), gst_message_new_device_added(nullptr, other_.get()));
  gst_bus_post(monitorBus_.get(), gst_message_new_device_changed(nullptr, camera_.get(), other_.get()));
  gst_bus_post(monitorBus_.get(), gst_message_new_device_removed(nullptr, other_.get()));
  // An empty list proves something only once the watcher has had time to read all three messages.
  std::this_thread::sleep_for(2 * kWatchInterval);
  EXPECT_TRUE(reports().empty());  // another device went
  gst_bus_post(monitorBus_.get(), gst_message_new_device_removed(nullptr, camera_.get()));
  ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }, std::chrono::milliseconds(2000)));
  EXPECT_EQ(reports(), std::vector<Status>{Status::DeviceLost});
}

// The read error counts as a lost device, the decode error alone as a stream error. Exactly one
// DeviceLost therefore shows that the first message decided and the second added nothing.
TEST_F(WatcherTest, ErrorsAndTheEndOfTheStreamAreReportedOnce) {
  postError(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ);  // "Could not read from resource"
  postError(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE);
  ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }));
  // Leaves time for a wrong second report to show up.
  std::this_thread::sleep_for(2 * kWatchInterval);
  EXPECT_EQ(reports(), std::vector<Status>{Status::DeviceLost});
}

TEST_F(WatcherTest, AStreamErrorOrTheEndOfStream) {
  struct Case {
    bool eos;
    Status status;
  };
  for (const Case c : {Case{false, Status::StreamError}, Case{true, Status::EndOfStream}}) {
    // No monitor bus and no device this time: the pipeline's bus alone must be enough. The
    // assignment also destroys the previous watcher, which read the same bus.
    watcher_ = std::make_unique<Watcher>(pipelineBus_.get(), nullptr, nullptr, [this](Status s) {
      std::lock_guard lock(mutex_);
      reports_.push_back(s);
    });
    // Cleared after the old watcher is gone and before the new one starts, so only this case's
    // reports are compared.
    reports_.clear();
    ASSERT_EQ(watcher_->start(), Status::Done);
    if (c.eos) {
      gst_bus_post(pipelineBus_.get(), gst_message_new_eos(nullptr));
    } else {
      postError(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE);
    }
    ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }));
    EXPECT_EQ(reports(), std::vector<Status>{c.status});
  }
}

TEST_F(WatcherTest, RequestEndReportsDone) {
  watcher_->requestEnd();
  ASSERT_TRUE(waitUntil([&] { return !reports().empty(); }));
  EXPECT_EQ(reports(), std::vector<Status>{Status::Done});
}

TEST_F(WatcherTest, StopWakesTheThreadAndReportsNothing) {
  // Gives the thread time to settle into its wait, so that stop() has to wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = std::chrono::steady_clock::now();
  watcher_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
  // A second stop must return too and still report nothing.
  watcher_->stop();
  EXPECT_TRUE(reports().empty());
}

TEST(PipelineWait, TimesOutWhenNoSampleComes) {
  ASSERT_TRUE(ensureGStreamer());
  // The valve drops every buffer, so the pipeline plays but no frame gets past it.
  GstPtr<GstDevice> silent =
      makeVirtualCamera(VirtualCameraSpec{"Silent", "videotestsrc is-live=true ! valve drop=true", {{8, 8, 30}}});
  ASSERT_TRUE(silent);
  GstPtr<GstCaps> caps(gst_device_get_caps(silent.get()));
  const auto modes = listModes(caps.get());
  ASSERT_EQ(modes.size(), 1u);
  // Starts as Done, so the Timeout checked below must have been written by a call.
  Status why = Status::Done;
  auto pipeline = Pipeline::build(silent.get(), modes[0], &why);
  ASSERT_TRUE(pipeline);
  ASSERT_TRUE(pipeline->play());
  EXPECT_FALSE(pipeline->waitForSample(std::chrono::milliseconds(200), &why));
  EXPECT_EQ(why, Status::Timeout);
}

}  // namespace
}  // namespace capture
