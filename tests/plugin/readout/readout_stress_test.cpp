// Read-outs while the stream writes: a camera that blinks between black and
// white frames, read as fast as the host can. A read-out that overlapped the
// copy of a frame would show part of each.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "plugin/UnityTobrel.h"
#include "tests/support/virtual_camera.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr float kAlpha = 0.5f;

class ReadoutWhileStreaming : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.initialised());
    ASSERT_TRUE(session_.connect(0));
    ASSERT_EQ(session_.width(), kWidth);
    ASSERT_TRUE(startVideoStream(1));
    ASSERT_TRUE(tobrel::test::waitUntil([] {
      float rgb[3] = {-1.0f, -1.0f, -1.0f};
      getPixel(0, 0, rgb);
      return rgb[0] >= 0.0f;
    }));
  }
  void TearDown() override { stopVideoStream(); }

  tobrel::test::PluginSession session_{tobrel::test::blinkingCamera(kWidth, kHeight)};
};

// Runs read() for a second; each result must be one whole frame, and both
// kinds of frame must have been seen.
template <class Read>
void expectWholeFrames(Read&& read) {
  int black = 0, white = 0;
  const int calls = tobrel::test::repeatFor(std::chrono::seconds(1), [&] {
    const float value = read();
    if (value != 0.0f && value != 1.0f) return false;
    (value == 0.0f ? black : white) += 1;
    return true;
  });
  ASSERT_GE(calls, 0) << "a read-out mixed two frames";
  EXPECT_GT(black, 0);
  EXPECT_GT(white, 0);
}

TEST_F(ReadoutWhileStreaming, FillsSeeWholeFrames) {
  std::vector<float> colours(4 * kWidth * kHeight, kAlpha);
  expectWholeFrames([&] {
    updateVideoImageColors(kWidth, colours.data());
    const float first = colours[0];
    for (std::size_t i = 0; i < colours.size(); ++i) {
      if (colours[i] != (i % 4 == 3 ? kAlpha : first)) return -1.0f;
    }
    return first;
  });
}

TEST_F(ReadoutWhileStreaming, StereoFillsSeeWholeFrames) {
  std::vector<float> left(4 * (kWidth / 2) * kHeight, kAlpha), right(left.size(), kAlpha);
  expectWholeFrames([&] {
    updateVideoImageColors2(left.data(), right.data());
    const float first = left[0];
    for (std::size_t i = 0; i < left.size(); ++i) {
      const float expected = i % 4 == 3 ? kAlpha : first;
      if (left[i] != expected || right[i] != expected) return -1.0f;
    }
    return first;
  });
}

TEST_F(ReadoutWhileStreaming, RegionsSeeWholeFrames) {
  std::vector<unsigned char> bytes(3 * kWidth * kHeight);
  expectWholeFrames([&] {
    getPixelsInBytes(0, 0, kWidth, kHeight, bytes.data());
    for (unsigned char b : bytes) {
      if (b != bytes[0]) return -1.0f;
    }
    return bytes[0] == 0 ? 0.0f : bytes[0] == 255 ? 1.0f : -1.0f;
  });
}

}  // namespace
