// FrameBuffer on its own: what a write keeps, what a size change and a
// discard free, and which frame each read hands out.
#include "plugin/frame_buffer.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using capture::CaptureImage;
using capture::CaptureImagePtr;
using capture::ImageFormat;
using tobrel::FrameBuffer;
using tobrel::FrameView;

class VectorPixels final : public CaptureImage::PixelStore {
 public:
  explicit VectorPixels(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes;
};

// An image whose every byte is `value`.
CaptureImagePtr image(int width, int height, ImageFormat format, std::uint8_t value) {
  auto store = std::make_unique<VectorPixels>(
      std::vector<std::uint8_t>(std::size_t(width) * height * capture::bytesPerPixelOf(format), value));
  const std::uint8_t* pixels = store->bytes.data();
  return std::make_shared<const CaptureImage>(width, height, format, pixels, std::move(store));
}

// The first byte of the current frame, or -1 without one.
int firstByte(const FrameBuffer& frames) {
  int value = -1;
  frames.read([&](const FrameView& frame) { value = frame.bytes[0]; });
  return value;
}

TEST(FrameBuffer, KeepsFramesOfTheAppliedSizeInTheFormatOfTheFirst) {
  FrameBuffer frames;
  frames.write(*image(4, 2, ImageFormat::Colour, 7));
  EXPECT_EQ(firstByte(frames), -1) << "no size applied yet";
  frames.applySize(4, 2);
  frames.write(*image(4, 3, ImageFormat::Colour, 8));
  EXPECT_EQ(firstByte(frames), -1) << "another size";
  frames.write(*image(4, 2, ImageFormat::Colour, 9));
  EXPECT_EQ(firstByte(frames), 9);
  EXPECT_EQ(frames.shape().bytesPerPixel, 3);
  frames.write(*image(4, 2, ImageFormat::Grey, 10));
  EXPECT_EQ(firstByte(frames), 9) << "another format than the buffer's";
  frames.discard();
  EXPECT_EQ(firstByte(frames), -1);
  EXPECT_EQ(frames.shape().bytesPerPixel, 0);
  frames.write(*image(4, 2, ImageFormat::Grey, 11));
  EXPECT_EQ(firstByte(frames), 11);
  EXPECT_EQ(frames.shape().bytesPerPixel, 1);
}

TEST(FrameBuffer, ANewSizeFreesTheFrameAndTheSameSizeKeepsIt) {
  FrameBuffer frames;
  frames.applySize(4, 2);
  frames.write(*image(4, 2, ImageFormat::Colour, 5));
  frames.applySize(4, 2);
  EXPECT_EQ(firstByte(frames), 5);
  frames.applySize(2, 4);
  EXPECT_EQ(firstByte(frames), -1);
  EXPECT_EQ(frames.shape().width, 2);
  EXPECT_EQ(frames.shape().height, 4);
}

struct SourceCase {
  const char* name;
  bool grabbed;
  bool frame;
  bool streaming;
  int expected;  // 1 the grabbed image, 2 the stream's frame, 0 none
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class PixelSource : public testing::TestWithParam<SourceCase> {};

TEST_P(PixelSource, IsTheGrabWithoutAStreamElseTheStreamsFrame) {
  const SourceCase& c = GetParam();
  FrameBuffer frames;
  frames.applySize(2, 2);
  if (c.grabbed) frames.setGrabbedImage(image(2, 2, ImageFormat::Colour, 1));
  if (c.frame) frames.write(*image(2, 2, ImageFormat::Colour, 2));
  frames.setStreaming(c.streaming);
  int seen = 0;
  const bool ran = frames.readPixelSource([&](const CaptureImage& grab) { seen = grab.pixelData()[0]; },
                                          [&](const FrameView& frame) { seen = frame.bytes[0]; });
  EXPECT_EQ(ran, c.expected != 0);
  EXPECT_EQ(seen, c.expected);
  EXPECT_EQ(frames.readStream([](const FrameView&) {}), c.streaming && c.frame);
}

INSTANTIATE_TEST_SUITE_P(Cases, PixelSource,
                         testing::Values(SourceCase{"GrabAlone", true, false, false, 1},
                                         SourceCase{"GrabBesideAStoppedFrame", true, true, false, 1},
                                         SourceCase{"StreamOverAGrab", true, true, true, 2},
                                         SourceCase{"StreamAlone", false, true, true, 2},
                                         SourceCase{"StreamBeforeItsFirstFrame", false, false, true, 0},
                                         SourceCase{"FrameWithoutAStream", false, true, false, 0},
                                         SourceCase{"Nothing", false, false, false, 0}),
                         [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST(FrameBuffer, ReplacingTheGrabbedImageGivesBackItsReference) {
  FrameBuffer frames;
  const CaptureImagePtr first = image(2, 2, ImageFormat::Grey, 1);
  frames.setGrabbedImage(first);
  EXPECT_EQ(capture::referenceCount(first), 2);
  EXPECT_EQ(frames.grabbedImage().get(), first.get());
  frames.setGrabbedImage(image(2, 2, ImageFormat::Grey, 2));
  EXPECT_EQ(capture::referenceCount(first), 1);
  frames.releaseGrabbedImage();
  EXPECT_FALSE(frames.grabbedImage());
}

}  // namespace
