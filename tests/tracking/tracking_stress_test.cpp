// Detections while the stream writes: a camera that blinks between black
// and white frames at a high rate, detected on as fast as the host can. A
// detection whose read of the frame overlapped the copy of the next one
// would see part of each: the adaptive threshold of such a frame has clear
// pixels along the seam, while that of a whole (uniform) frame is set
// everywhere. Run under ThreadSanitizer too (label `stress`).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "markers/camera_param.h"
#include "plugin/UnityTobrel.h"
#include "tests/support/process_threads.h"
#include "tests/support/virtual_camera.h"
#include "tests/tracking/tracking_scene.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class DetectionWhileStreaming : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.initialised());
    ASSERT_TRUE(session_.connect(0));
    ASSERT_EQ(session_.width(), kWidth);
    cameraFile_ = tracking_test::writeSceneCamera();
    patternFile_ = tracking_test::writePatternFile(0);
  }
  void TearDown() override {
    tobrelSetWorkerThreads(0);
    cleanupARToolkit();
    stopVideoStream();
  }
  // Streams, and tracks at the working size given (the frame's own by
  // default).
  void setUp(bool colour, int workingWidth = kWidth, int workingHeight = kHeight) {
    ASSERT_TRUE(startVideoStream(colour ? 1 : 0));
    ASSERT_TRUE(tracking_test::waitForFrame());
    ASSERT_TRUE(initARToolkit(cameraFile_.c_str(), workingWidth, workingHeight));
    ASSERT_TRUE(loadPattern(patternFile_.c_str()));
  }

  tobrel::test::PluginSession session_{tobrel::test::blinkingCamera(kWidth, kHeight)};
  std::string cameraFile_, patternFile_;
};

// Runs detect() for a second; each must succeed with no marker. The
// number of calls, or -1 for a failed one.
template <class Detect>
int detectForASecond(Detect&& detect) {
  return tobrel::test::repeatFor(std::chrono::seconds(1), detect);
}

// Adaptive detections at the working size given, each checked for a whole
// frame: block 5, constant 5 sets every pixel of a uniform frame.
void expectWholeAdaptiveFrames(int width, int height) {
  std::vector<float> view(4 * static_cast<std::size_t>(width) * height);
  EXPECT_GT(detectForASecond([&] {
              if (detectPatternsUsingAdaptiveThreshold(5, 5.0f, 0, false) != 0) return false;
              if (drawAdaptiveThresholdImage(view.data()) != 1) return false;
              for (std::size_t p = 0; p < view.size(); p += 4)
                if (view[p] != 1.0f) return false;
              return true;
            }),
            0)
      << "a detection saw part of two frames";
}

TEST_F(DetectionWhileStreaming, AdaptiveDetectionsScaleWholeFrames) {
  setUp(true);
  expectWholeAdaptiveFrames(kWidth, kHeight);
}

// A working size large enough for the pool's workers: the grey conversion
// and the threshold run on row stripes in parallel, each stripe writing its
// own rows while the stream writes the next frame. OpenCV's pool (its own
// pthreads pool, or TBB's) starts its workers on its first parallel pass,
// named as the thread that starts them: some of them must have worked.
TEST_F(DetectionWhileStreaming, AdaptiveDetectionsOnParallelStripesScaleWholeFrames) {
  constexpr int kLargeWidth = 1920, kLargeHeight = 1080;
  if (tobrelSetWorkerThreads(4) < 2) GTEST_SKIP() << "one processor: the stripes run on the calling thread";
  setUp(true, kLargeWidth, kLargeHeight);
  long self = 0;
  const auto before = tobrel::test::processThreads(&self);
  expectWholeAdaptiveFrames(kLargeWidth, kLargeHeight);
  if (!before) return;  // no list of threads here
  const auto after = tobrel::test::processThreads();
  ASSERT_TRUE(after && before->count(self));
  int workers = 0;
  for (const auto& [id, use] : *after)
    if (!before->count(id) && use.name == before->at(self).name && use.ticks > 0) ++workers;
  EXPECT_GT(workers, 0) << "no stripe ran on a worker of the pool";
}

TEST_F(DetectionWhileStreaming, FixedDetectionsCopyWholeFrames) {
  setUp(false);
  EXPECT_GT(detectForASecond([] { return detectPatterns(100) == 0; }), 0);
}

}  // namespace
