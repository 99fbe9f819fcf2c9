// Read-outs while the stream writes: a camera that blinks between black and
// white frames, read as fast as the host can. A read-out that overlapped the
// copy of a frame would show part of each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// Every read-out, on a thread of its own, while the host's thread grabs,
// starts in either format, restarts without a stop and stops: each call
// sees one whole frame (all pixels alike: the camera blinks) or writes
// nothing, and the sanitizers see no race.
TEST(ReadoutWhileTheHostSwitches, SeesWholeFramesOrNothing) {
  constexpr int kRounds = 12;
  constexpr float kUnwritten = -1.0f;
  tobrel::test::PluginSession session(tobrel::test::blinkingCamera(kWidth, kHeight));
  ASSERT_TRUE(session.initialised());
  ASSERT_TRUE(session.connect(0));

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, mixed{0}, badCounts{0};
  std::thread reader([&] {
    std::vector<float> colours(4 * kWidth * kHeight);
    std::vector<float> region(3 * 16 * 16);
    std::vector<unsigned char> bytes(3 * 16 * 16);
    const auto alike = [](const auto& values, std::size_t stride, std::size_t channels) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i % stride < channels && values[i] != values[i % stride]) return false;
      }
      return true;
    };
    while (!stop) {
      float rgb[3] = {kUnwritten, kUnwritten, kUnwritten};
      getPixel(kWidth / 2, kHeight / 2, rgb);
      std::fill(region.begin(), region.end(), kUnwritten);
      getPixels(8, 8, 16, 16, region.data());
      std::fill(bytes.begin(), bytes.end(), 0x5a);
      getPixelsInBytes(8, 8, 16, 16, bytes.data());
      std::fill(colours.begin(), colours.end(), kUnwritten);
      updateVideoImageColors(kWidth, colours.data());
      const bool whole = alike(region, 3, 3) && alike(bytes, 3, 3) && alike(colours, 4, 3);
      if (!whole) ++mixed;
      if (tobrelFrameCount() < -1) ++badCounts;
      ++reads;
    }
  });

  for (int round = 0; round < kRounds; ++round) {
    EXPECT_TRUE(grabImage(round % 2));
    ASSERT_TRUE(startVideoStream(1));
    tobrel::test::waitUntil([] { return tobrelFrameCount() > 2; }, std::chrono::milliseconds(2000));
    ASSERT_TRUE(startVideoStream(0));  // again, in grey, without a stop
    tobrel::test::waitUntil([] { return tobrelFrameCount() > 2; }, std::chrono::milliseconds(2000));
    stopVideoStream();
  }
  stop = true;
  reader.join();

  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(mixed.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(badCounts.load(), 0);
}

}  // namespace
