// Frame integrity under load: while a blinking scene (each frame all black
// or all white) streams at 1000 frames a second, a reader thread must
// only ever see whole frames, also while the host restarts the stream in
// another format and stops it.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "plugin/UnityTobrel.h"
#include "plugin/plugin_state.h"
#include "tests/support/virtual_camera.h"

namespace {

using namespace tobrel::test;

struct ReadTally {
  std::atomic<long> reads{0};
  std::atomic<long> torn{0};
  std::atomic<long> dark{0};
  std::atomic<long> light{0};
};

// Reads the frame buffer until told to stop; a frame is torn when its bytes
// are not all equal, or its size does not match its bytes per pixel.
void readUntil(const std::atomic<bool>& stop, ReadTally& tally) {
  while (!stop) {
    tobrel::pluginState().frames.read([&](const tobrel::FrameView& frame) {
      const std::size_t size = std::size_t(frame.width) * frame.height * frame.bytesPerPixel;
      const std::uint8_t first = frame.bytes[0];
      // All bytes are equal exactly when the buffer equals itself shifted by one.
      const bool whole = (frame.bytesPerPixel == 1 || frame.bytesPerPixel == 3) &&
                         std::memcmp(frame.bytes, frame.bytes + 1, size - 1) == 0;
      ++tally.reads;
      if (!whole) ++tally.torn;
      (first < 128 ? tally.dark : tally.light)++;
    });
  }
}

TEST(FrameIntegrityStress, AReaderSeesOnlyWholeFrames) {
  PluginSession session(blinkingCamera(160, 120));
  ASSERT_TRUE(session.connect());

  std::atomic<bool> stop{false};
  ReadTally tally;
  std::thread reader(readUntil, std::cref(stop), std::ref(tally));
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(startVideoStream(round % 2));  // grey, colour, ... without stopping
    const long before = tally.reads;
    // Both kinds of frame, each read many times.
    waitUntil([&] { return tally.reads > before + 50 && tobrelFrameCount() > 10; }, 2000ms);
    if (round % 3 == 2) stopVideoStream();
  }
  stopVideoStream();
  stop = true;
  reader.join();

  EXPECT_EQ(tally.torn.load(), 0) << "of " << tally.reads.load() << " reads";
  EXPECT_GT(tally.dark.load(), 0);
  EXPECT_GT(tally.light.load(), 0);
}

}  // namespace
