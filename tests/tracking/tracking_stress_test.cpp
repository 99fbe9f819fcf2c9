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
#include "tests/support/virtual_camera.h"
#include "tests/tracking/tracking_scene.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class DetectionWhileStreaming : public testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // OpenCV runs the adaptive threshold's stripes on TBB, whose task
    // synchronisation ThreadSanitizer cannot see: it would report every
    // stripe's reads of the caller's data. On the calling thread alone the
    // races this test is about, with the stream's writer, stay in view.
    ASSERT_EQ(tobrelSetWorkerThreads(1), 1);
#endif
    ASSERT_TRUE(session_.initialised());
    ASSERT_TRUE(session_.connect(0));
    ASSERT_EQ(session_.width(), kWidth);
    cameraFile_ = tracking_test::writeSceneCamera();
    patternFile_ = tracking_test::writePatternFile(0);
  }
  void TearDown() override {
    cleanupARToolkit();
    stopVideoStream();
  }
  void setUp(bool colour) {
    ASSERT_TRUE(startVideoStream(colour ? 1 : 0));
    ASSERT_TRUE(tracking_test::waitForFrame());
    ASSERT_TRUE(initARToolkit(cameraFile_.c_str(), kWidth, kHeight));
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

TEST_F(DetectionWhileStreaming, AdaptiveDetectionsScaleWholeFrames) {
  setUp(true);
  std::vector<float> view(4 * kWidth * kHeight);
  EXPECT_GT(detectForASecond([&] {
              // Block 5, constant 5: a uniform frame is set everywhere.
              if (detectPatternsUsingAdaptiveThreshold(5, 5.0f, 0, false) != 0) return false;
              if (drawAdaptiveThresholdImage(view.data()) != 1) return false;
              for (std::size_t p = 0; p < view.size(); p += 4)
                if (view[p] != 1.0f) return false;
              return true;
            }),
            0)
      << "a detection saw part of two frames";
}

TEST_F(DetectionWhileStreaming, FixedDetectionsCopyWholeFrames) {
  setUp(false);
  EXPECT_GT(detectForASecond([] { return detectPatterns(100) == 0; }), 0);
}

}  // namespace
