// The capture engine against virtual cameras: devices, modes, grabs and the
// frame callback's contract.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_engine.h"
#include "capture/device_list.h"
#include "capture/engine_factory.h"
#include "capture/gstreamer_runtime.h"
#include "tests/capture/engine_fixture.h"
#include "tests/support/virtual_camera.h"

namespace capture {
namespace {

using tobrel::test::setVirtualCameras;
using tobrel::test::virtualCamera;
using tobrel::test::waitUntil;

// Drives the engine through start-up, connection, mode choice, single grabs and continuous
// capture, with GStreamer test sources as cameras. Most tests use the fixture's start and
// connectFirst, then pass CallbackLog::record and a log to startCapture. They poll the log until
// something has happened, and several then sleep briefly to show that nothing follows. The check
// for real cameras empties the virtual list before enumerating, so that only attached hardware
// counts; without GStreamer or a device monitor it answers false.
bool systemCamerasPresent() {
  if (!ensureGStreamer()) return false;
  DeviceMonitor monitor;
  if (!monitor.start()) return false;
  setVirtualCameras("");
  return !enumerateDevices(monitor).empty();
}

// Records every callback: statuses, image formats and threads.
struct CallbackLog {
  // Guards the two vectors; the counters are atomic, so a test can poll them without the lock.
  std::mutex mutex;
  std::vector<Status> statuses;
  std::vector<int> bytesPerPixel;
  std::atomic<int> calls{0};
  std::atomic<int> active{0};
  std::atomic<bool> overlapped{false};
  bool keepGoing = true;
  // Negative means no limit. The count is taken from statuses, so a failure would count as well.
  int stopAfterFrames = -1;  // the callback returns false at this frame

  // The log travels as an untyped pointer, so it must outlive the capture that reports to it.
  static bool record(Status status, const CaptureImage* image, void* user) {
    auto* log = static_cast<CallbackLog*>(user);
    // fetch_add returns the count before the addition: anything but 0 means that another callback
    // is still inside. The flag is not reset, so one overlap is enough to be seen at the end.
    if (log->active.fetch_add(1) != 0) log->overlapped = true;
    bool keep = true;
    {
      std::lock_guard lock(log->mutex);
      log->statuses.push_back(status);
      // A missing image is logged as 0, which keeps both vectors the same length.
      log->bytesPerPixel.push_back(image ? image->bytesPerPixel() : 0);
      if (failed(status)) {
        keep = false;
        // A failure comes without an image and a success with one. ASSERT_ macros return void and
        // so cannot be used in this function.
        EXPECT_EQ(image, nullptr);
      } else {
        EXPECT_NE(image, nullptr);
      }
      // With a limit of 2 the first callback finds one status and goes on; the second finds two
      // and returns false.
      if (log->stopAfterFrames >= 0 && static_cast<int>(log->statuses.size()) >= log->stopAfterFrames) keep = false;
    }
    log->active.fetch_sub(1);
    // Raised last, so a test that sees a call counted also finds its status in the log.
    ++log->calls;
    return keep;
  }
  std::vector<Status> snapshot() {
    // The copy is made under the lock, so a test can walk through it while callbacks are still
    // adding entries.
    std::lock_guard lock(mutex);
    return statuses;
  }
};

using Engine = EngineTest;

TEST_F(Engine, WithoutCamerasStartUpFailsAndCountsNothing) {
  if (systemCamerasPresent()) GTEST_SKIP() << "a system camera is attached";
  setVirtualCameras("");
  auto engine = EngineFactory::instance().createEngine();
  EXPECT_EQ(engine->startUp(), Status::NoDevices);
  // Starts at -1 so that a 0 written by the call differs from an untouched variable.
  int count = -1;
  EXPECT_EQ(engine->deviceCount(&count), Status::Done);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(engine->connect(0), Status::IndexOutOfRange);
  // The engine counts as started although startUp reported NoDevices: the first shutDown is Done
  // and only the second finds it stopped.
  EXPECT_EQ(engine->shutDown(), Status::Done);
  EXPECT_EQ(engine->shutDown(), Status::AlreadyStopped);
  EXPECT_EQ(EngineFactory::instance().destroyEngine(engine), Status::Done);
  EXPECT_FALSE(engine);
  // The first destroyEngine emptied the handle, so this call passes a null one.
  EXPECT_EQ(EngineFactory::instance().destroyEngine(engine), Status::InvalidArgument);
}

TEST_F(Engine, StatesTheOperationsNeed) {
  setVirtualCameras(virtualCamera("Cam", "videotestsrc", "8x8@30"));
  auto engine = EngineFactory::instance().createEngine();
  int count = 7;
  EXPECT_EQ(engine->deviceCount(&count), Status::NotStarted);
  // A refused call leaves the output variable as it was.
  EXPECT_EQ(count, 7);
  EXPECT_EQ(engine->connect(0), Status::NotStarted);
  EXPECT_EQ(engine->disconnect(), Status::NotStarted);
  ASSERT_EQ(engine->startUp(), Status::Done);
  EXPECT_EQ(engine->startUp(), Status::AlreadyStarted);
  EXPECT_EQ(engine->modeCount(&count), Status::NoDeviceConnected);
  EXPECT_EQ(engine->selectMode(0), Status::NoDeviceConnected);
  EXPECT_EQ(engine->disconnect(), Status::AlreadyDisconnected);
  EXPECT_EQ(engine->stopCapture(), Status::NotCapturing);
  CaptureImagePtr image;
  EXPECT_EQ(engine->grabSingleImage(ImageFormat::Colour, &image), Status::NoDeviceConnected);
  ASSERT_EQ(engine->connect(0), Status::Done);
  // Connected but no mode applied yet: nothing to run.
  EXPECT_EQ(engine->grabSingleImage(ImageFormat::Colour, &image), Status::NoModeSelected);
  // Filled with ones so that the comparison below shows that currentMode wrote an empty mode.
  VideoMode current{1, 1, 1};
  EXPECT_EQ(engine->currentMode(&current), Status::Done);
  EXPECT_EQ(current, VideoMode{});
  // The camera lists a single mode, so 1 is the first index past the end.
  EXPECT_EQ(engine->selectMode(1), Status::IndexOutOfRange);
  EXPECT_EQ(engine->selectMode(-1), Status::IndexOutOfRange);
}

TEST_F(Engine, GrabDeliversOneImageOwnedByTheCaller) {
  start(virtualCamera("White", "videotestsrc pattern=white", "6x3@30"));
  connectFirst();
  CaptureImagePtr image;
  ASSERT_EQ(engine_->grabSingleImage(ImageFormat::Colour, &image), Status::Done);
  ASSERT_TRUE(image);
  // The caller holds the only reference; the engine keeps none to the image it hands out.
  EXPECT_EQ(referenceCount(image), 1);
  EXPECT_EQ(image->width(), 6);
  EXPECT_EQ(image->height(), 3);
  for (std::size_t i = 0; i < image->byteCount(); ++i) ASSERT_EQ(image->pixelData()[i], 255) << i;
  // Another grab empties the handle first.
  CaptureImagePtr grey = image;
  ASSERT_EQ(engine_->grabSingleImage(ImageFormat::Grey, &grey), Status::Done);
  EXPECT_EQ(grey->bytesPerPixel(), 1);
  EXPECT_EQ(grey->pixelData()[0], 254);
  // Copying the handle raised the count to 2. It is back at 1 because the second grab dropped that
  // share and did not write into the shared image.
  EXPECT_EQ(referenceCount(image), 1);
  EXPECT_EQ(engine_->grabSingleImage(ImageFormat::FloatColour, &grey), Status::InvalidArgument);
  // Even a grab refused for its format empties the handle, which held a valid grey image until
  // then.
  EXPECT_FALSE(grey);
}

TEST_F(Engine, GrabFromAFailingSourceFailsAtOnce) {
  // fakesrc's data are no video: the stream fails once it runs.
  start(virtualCamera("Formless", "fakesrc", "4x4@30"));
  connectFirst();
  CaptureImagePtr image;
  const auto before = std::chrono::steady_clock::now();
  const Status status = engine_->grabSingleImage(ImageFormat::Colour, &image);
  EXPECT_TRUE(failed(status));
  EXPECT_NE(status, Status::Timeout);
  EXPECT_FALSE(image);
  // The limit is about half the grab's timeout, so the failure must come from the stream and not
  // from waiting. The divisions are on integers: a timeout of 5000 ms, for instance, would give 2
  // s.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(kGrabTimeoutMs / 1000 / 2));
}

TEST_F(Engine, AnEndingSourceGivesItsFramesThenOneFailureOnTheWatcher) {
  start(virtualCamera("Short", "videotestsrc num-buffers=3", "8x8@30"));
  connectFirst();
  CallbackLog log;
  ASSERT_EQ(engine_->startCapture(ImageFormat::Grey, &CallbackLog::record, &log), Status::Done);
  ASSERT_TRUE(waitUntil([&] {
    const auto s = log.snapshot();
    // The empty check comes first because back() on an empty vector is undefined.
    return !s.empty() && failed(s.back());
  }));
  // Nothing arrives after the failure, even while the engine lingers.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const auto statuses = log.snapshot();
  // At least one frame must precede the failure; the test does not insist on all three buffers.
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.back(), Status::EndOfStream);
  // Written as i + 1 < size() to leave out the final failure without subtracting from an unsigned
  // size.
  for (std::size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], Status::Done);
  EXPECT_FALSE(log.overlapped);
  // A stream that ended by itself still has to be stopped: the capture is not yet reported as
  // NotCapturing.
  EXPECT_EQ(engine_->stopCapture(), Status::Done);
}

TEST_F(Engine, ASourceThatCannotStartRefusesTheCapture) {
  tobrel::test::RawFramesFile file({tobrel::test::gradientFrame(4, 4)});
  start(virtualCamera("Missing", file.source(), file.mode()));
  connectFirst();
  // The file goes only after connecting, so that the set-up succeeds and the failure falls in
  // startCapture.
  file.remove();
  CallbackLog log;
  EXPECT_TRUE(failed(engine_->startCapture(ImageFormat::Colour, &CallbackLog::record, &log)));
  EXPECT_FALSE(engine_->capturing());
  // A refused start is told by the return value alone, not by the callback too.
  EXPECT_EQ(log.calls.load(), 0);
}

TEST_F(Engine, AStreamErrorReportsOnceWithANegativeStatus) {
  // Bytes that no decoder knows: the error comes once the pipeline runs.
  const auto path =
      std::filesystem::temp_directory_path() / ("tobrel-garbage-" + std::to_string(platform::processId()));
  {
    std::ofstream out(path, std::ios::binary);
    // A fixed sequence, the same on each run: 0, 138, 25 and so on, as 7919 % 251 is 138.
    for (int i = 0; i < 4096; ++i) out.put(static_cast<char>((i * 7919) % 251));
  }
  start(virtualCamera("Garbage", "filesrc location=" + platform::launchPath(path) + " ! decodebin", "4x4@30"));
  connectFirst();
  CallbackLog log;
  // Starting succeeds here, unlike with a missing file; the error reaches the host through the
  // callback.
  ASSERT_EQ(engine_->startCapture(ImageFormat::Colour, &CallbackLog::record, &log), Status::Done);
  EXPECT_TRUE(waitUntil([&] { return log.calls.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // The pipeline reads the file while it runs, so it is removed only after the wait for the
  // callback.
  std::filesystem::remove(path);
  const auto statuses = log.snapshot();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(failed(statuses[0]));
  EXPECT_EQ(engine_->stopCapture(), Status::Done);
}

// A camera that sends nothing fails its capture once the first frame is a
// grab's wait overdue, reported once on the watcher; one whose first frame
// comes late, but in time, streams on past that bound.
TEST_F(Engine, ACaptureWithoutAFirstFrameInTimeFailsAndASlowOneStreams) {
  struct Case {
    const char* name;
    const char* source;
    bool delivers;
  };
  const auto bound = std::chrono::milliseconds(kGrabTimeoutMs);
  // The valve drops every buffer, so the source runs but no frame arrives. identity sleeps in
  // microseconds, so 2000000 holds each frame back for 2 s.
  for (const Case c : {Case{"Silent", "videotestsrc is-live=true ! valve drop=true", false},
                       Case{"Slow", "videotestsrc is-live=true ! identity sleep-time=2000000", true}}) {
    SCOPED_TRACE(c.name);
    start(virtualCamera(c.name, c.source, "8x8@30"));
    connectFirst();
    CallbackLog log;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(engine_->startCapture(ImageFormat::Colour, &CallbackLog::record, &log), Status::Done);
    if (c.delivers) {
      // Sleeping past the bound shows that it applies to the first frame only and does not end a
      // slow stream later.
      std::this_thread::sleep_for(bound + std::chrono::seconds(1));
      const auto statuses = log.snapshot();
      EXPECT_GE(statuses.size(), 2u);
      for (const Status status : statuses) EXPECT_EQ(status, Status::Done);
    } else {
      ASSERT_TRUE(waitUntil([&] { return log.calls.load() > 0; }, bound + std::chrono::seconds(3)));
      // Guards against a failure reported too early, with 100 ms of tolerance.
      EXPECT_GE(std::chrono::steady_clock::now() - started, bound - std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(log.snapshot(), std::vector<Status>{Status::Timeout});
    }
    EXPECT_FALSE(log.overlapped);
    // The capture ends before log goes out of scope at the end of this pass, as the callback holds
    // a pointer to it.
    engine_->stopCapture();
    EngineFactory::instance().destroyEngine(engine_);
  }
}

TEST_F(Engine, ACallbackReturningFalseEndsTheCapture) {
  start(virtualCamera("Endless", "videotestsrc", "8x8@30"));
  connectFirst();
  CallbackLog log;
  log.stopAfterFrames = 2;
  ASSERT_EQ(engine_->startCapture(ImageFormat::Colour, &CallbackLog::record, &log), Status::Done);
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() >= 2; }));
  // At 30 frames per second about six more frames would fall into this pause if the capture went
  // on.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(log.calls.load(), 2);
  // Read without the lock, which relies on the callbacks having ended.
  for (const int bpp : log.bytesPerPixel) EXPECT_EQ(bpp, 3);
}

TEST_F(Engine, StopCaptureEndsAllCallbacksAndRefusals) {
  start(virtualCamera("Endless", "videotestsrc", "8x8@30"));
  connectFirst();
  CallbackLog log;
  ASSERT_EQ(engine_->startCapture(ImageFormat::Colour, &CallbackLog::record, &log), Status::Done);
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() >= 3; }));
  CaptureImagePtr image;
  EXPECT_EQ(engine_->grabSingleImage(ImageFormat::Colour, &image), Status::CaptureRunning);
  EXPECT_EQ(engine_->selectMode(0), Status::CaptureRunning);
  // A second start ends the first capture before starting.
  ASSERT_EQ(engine_->startCapture(ImageFormat::Grey, &CallbackLog::record, &log), Status::Done);
  EXPECT_EQ(engine_->stopCapture(), Status::Done);
  // Read after stopCapture has returned: a callback still running then would raise the count
  // during the pause.
  const int calls = log.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(log.calls.load(), calls);
  EXPECT_EQ(engine_->stopCapture(), Status::NotCapturing);
  // Neither the restart nor the stop shows up as a failure in the log, which both captures share.
  for (const Status status : log.snapshot()) EXPECT_EQ(status, Status::Done);
  EXPECT_FALSE(log.overlapped);
}

TEST_F(Engine, DisconnectAndDestroyStopARunningCapture) {
  start(virtualCamera("Endless", "videotestsrc", "8x8@30"));
  connectFirst();
  CallbackLog log;
  ASSERT_EQ(engine_->startCapture(ImageFormat::Grey, &CallbackLog::record, &log), Status::Done);
  ASSERT_TRUE(waitUntil([&] { return log.calls.load() >= 1; }));
  EXPECT_EQ(engine_->disconnect(), Status::Done);
  EXPECT_FALSE(engine_->capturing());
  ASSERT_EQ(engine_->connect(0), Status::Done);
  // The mode is selected again because a fresh connection has none applied, and startCapture needs
  // one.
  ASSERT_EQ(engine_->selectMode(0), Status::Done);
  ASSERT_EQ(engine_->startCapture(ImageFormat::Grey, &CallbackLog::record, &log), Status::Done);
  // Destroying a capturing engine without shutting it down stops it too.
  EngineFactory::instance().destroyEngine(engine_);
  // The log belongs to the test, so it can still be read after the engine is gone.
  const int calls = log.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log.calls.load(), calls);
}

TEST_F(Engine, ScalesTheSourceToTheSelectedMode) {
  start(virtualCamera("Two", "videotestsrc pattern=white", "64x48@30,32x24@15"));
  ASSERT_EQ(engine_->connect(0), Status::Done);
  int count = 0;
  ASSERT_EQ(engine_->modeCount(&count), Status::Done);
  ASSERT_EQ(count, 2);
  for (int index = 0; index < count; ++index) {
    VideoMode mode;
    ASSERT_EQ(engine_->modeInfo(index, &mode), Status::Done);
    // The second pass changes the mode on the same connection after a grab, so 64x48 must give way
    // to 32x24 without reconnecting.
    ASSERT_EQ(engine_->selectMode(index), Status::Done);
    CaptureImagePtr image;
    ASSERT_EQ(engine_->grabSingleImage(ImageFormat::Colour, &image), Status::Done);
    EXPECT_EQ(image->width(), mode.width);
    EXPECT_EQ(image->height(), mode.height);
  }
}

}  // namespace
}  // namespace capture
