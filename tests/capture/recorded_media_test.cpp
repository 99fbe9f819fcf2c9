// Recorded clips and still pictures as virtual cameras: a clip plays every
// frame at the mode's rate and then ends; a still is shown at the mode's
// rate without burning a core.
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/engine_fixture.h"
#include "tests/support/process_time.h"
#include "tests/support/recorded_media.h"
#include "tests/support/virtual_camera.h"

namespace capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tobrel::test::ClipFormat;
using tobrel::test::RecordedClip;
using tobrel::test::virtualCamera;
using tobrel::test::waitUntil;

// What a stream delivered: each frame's arrival and a digest of its bytes
// (copied as the plug-in copies a frame), and how it ended.
struct Delivery {
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  std::set<std::size_t> digests;
  std::vector<std::uint8_t> copy;
  Status end = Status::Done;

  static bool record(Status status, const CaptureImage* image, void* user) {
    auto* self = static_cast<Delivery*>(user);
    std::lock_guard lock(self->mutex);
    if (failed(status)) {
      self->end = status;
      return false;
    }
    self->arrivals.push_back(Clock::now());
    self->copy.assign(image->pixelData(), image->pixelData() + image->byteCount());
    self->digests.insert(std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(self->copy.data()), self->copy.size())));
    return true;
  }
  std::size_t frames() {
    std::lock_guard lock(mutex);
    return arrivals.size();
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return failed(end);
  }
};

struct ClipCase {
  const char* name;
  ClipFormat format;
  std::string (*source)(const RecordedClip&);
};

void PrintTo(const ClipCase& clip, std::ostream* out) { *out << clip.name; }

class RecordedClips : public EngineTest, public testing::WithParamInterface<ClipCase> {};

// 60 frames at 30 Hz: two seconds from the first frame to the end.
TEST_P(RecordedClips, PlayEveryFrameAtTheModeRateThenEnd) {
#ifdef _WIN32
  if (tobrel::test::carriesH264(GetParam().format))
    GTEST_SKIP() << "the Windows build carries no H.264 encoder or decoder (no patent-encumbered codec is shipped)";
#endif
  constexpr int kFrames = 60;
  constexpr double kTolerance = 0.25;  // seconds
  const RecordedClip clip(GetParam().format, kFrames, 64, 48, 30);
  ASSERT_EQ(clip.error(), "");
  start(virtualCamera("Clip", GetParam().source(clip), "64x48@30"));
  connectFirst();
  Delivery delivery;
  ASSERT_EQ(engine_->startCapture(ImageFormat::Colour, &Delivery::record, &delivery), Status::Done);
  ASSERT_TRUE(waitUntil([&] { return delivery.ended(); }, 10s)) << delivery.frames() << " frames so far";
  engine_->stopCapture();

  EXPECT_EQ(delivery.end, Status::EndOfStream);
  ASSERT_EQ(delivery.arrivals.size(), std::size_t(kFrames));
  // The ball moves in every frame: none is a repeat.
  EXPECT_EQ(delivery.digests.size(), std::size_t(kFrames));
  const std::chrono::duration<double> played = delivery.arrivals.back() - delivery.arrivals.front();
  EXPECT_NEAR(played.count(), (kFrames - 1) / 30.0, kTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, RecordedClips,
    testing::Values(ClipCase{"PhoneMp4ThroughDecodebin", ClipFormat::Mp4H264Aac,
                             [](const RecordedClip& clip) {
                               return "filesrc location=" + clip.launchPath() + " ! decodebin";
                             }},
                    ClipCase{"MatroskaThroughUridecodebin", ClipFormat::MkvH264,
                             [](const RecordedClip& clip) { return "uridecodebin uri=" + clip.uri(); }},
                    ClipCase{"MatroskaMjpegThroughUridecodebin", ClipFormat::MkvMjpeg,
                             [](const RecordedClip& clip) { return "uridecodebin uri=" + clip.uri(); }},
                    ClipCase{"AviThroughItsDemuxer", ClipFormat::AviMjpeg,
                             [](const RecordedClip& clip) {
                               return "filesrc location=" + clip.launchPath() + " ! avidemux ! jpegdec";
                             }}),
    [](const testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

using StillPictures = EngineTest;

TEST_F(StillPictures, AreShownAtTheModeRateForATenthOfACore) {
  constexpr double kRate = 30;
  constexpr double kRateTolerance = 3;
  constexpr double kMostCores = 0.10;
  const tobrel::test::StillPicture still(640, 480);
  ASSERT_EQ(still.error(), "");
  start(virtualCamera("Still", still.source(), "640x480@30"));
  connectFirst();
  Delivery delivery;
  ASSERT_EQ(engine_->startCapture(ImageFormat::Colour, &Delivery::record, &delivery), Status::Done);
  ASSERT_TRUE(waitUntil([&] { return delivery.frames() > 0; }));

  const std::size_t framesBefore = delivery.frames();
  const auto cpuBefore = tobrel::test::processCpuTime();
  const auto before = Clock::now();
  std::this_thread::sleep_for(2s);
  const std::size_t framesAfter = delivery.frames();
  const auto cpuAfter = tobrel::test::processCpuTime();
  const std::chrono::duration<double> waited = Clock::now() - before;
  engine_->stopCapture();

  EXPECT_NEAR((framesAfter - framesBefore) / waited.count(), kRate, kRateTolerance);
  EXPECT_LT((cpuAfter - cpuBefore) / waited, kMostCores);
  EXPECT_FALSE(delivery.ended());
}

// Each grab builds, runs and stops a pipeline whose still-picture thread
// is still pushing while it stops; run with G_DEBUG=fatal-criticals, any
// GLib critical during that teardown ends the test.
TEST_F(StillPictures, GrabbedAgainAndAgainStopCleanly) {
  constexpr int kGrabs = 300;
  const tobrel::test::StillPicture still(64, 48);
  ASSERT_EQ(still.error(), "");
  start(virtualCamera("Still", still.source(), "64x48@30"));
  connectFirst();
  for (int grab = 0; grab < kGrabs; ++grab) {
    CaptureImagePtr image;
    ASSERT_EQ(engine_->grabSingleImage(grab % 2 ? ImageFormat::Colour : ImageFormat::Grey, &image), Status::Done)
        << "grab " << grab;
  }
}

}  // namespace
}  // namespace capture
