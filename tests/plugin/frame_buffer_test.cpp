// FrameBuffer on its own: what a write keeps, what a size change and the
// end of a stream free, what a new stream keeps of the last, and which frame
// each read hands out.
#include "plugin/frame_buffer.h"

#include <cstdint>
#include <memory>
#include <numeric>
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

// Owns the bytes an image points into. The image is handed this store along with the raw pointer,
// so the test itself need not keep the pixels alive.
class VectorPixels final : public CaptureImage::PixelStore {
 public:
  explicit VectorPixels(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes;
};

// An image whose every byte is `value`.
CaptureImagePtr image(int width, int height, ImageFormat format, std::uint8_t value) {
  // The cast comes first so that the whole product is computed in std::size_t; a 4 x 2 colour
  // image takes 4 * 2 * 3 = 24 bytes.
  auto store = std::make_unique<VectorPixels>(
      std::vector<std::uint8_t>(std::size_t(width) * height * capture::bytesPerPixelOf(format), value));
  // Fetched before the move below empties the unique_ptr. The address stays good because only
  // ownership of the store changes hands, not the vector inside it.
  const std::uint8_t* pixels = store->bytes.data();
  return std::make_shared<const CaptureImage>(width, height, format, pixels, std::move(store));
}

// The first byte of the current frame, or -1 without one.
int firstByte(const FrameBuffer& frames) {
  // No byte can be -1, so the value survives only when read() has no frame and leaves the lambda
  // uncalled.
  int value = -1;
  frames.read([&](const FrameView& frame) { value = frame.bytes[0]; });
  return value;
}

TEST(FrameBuffer, KeepsFramesOfTheAppliedSizeInTheFormatOfTheFirst) {
  FrameBuffer frames;
  // Dropped for good: applying the matching size afterwards does not bring this frame back.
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
  // Ending the stream clears the frame and its format but not the applied size, which is why the
  // grey 4 x 2 frame below is taken without another applySize().
  frames.endStream();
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
  // 2 x 4 holds as many pixels as 4 x 2, so the frame goes only if width and height are compared
  // one by one, not as a byte count.
  frames.applySize(2, 4);
  EXPECT_EQ(firstByte(frames), -1);
  EXPECT_EQ(frames.shape().width, 2);
  EXPECT_EQ(frames.shape().height, 4);
}

// The steps around a capture's start: the frame before goes stale, the new
// stream's first write replaces it (also before the start is committed),
// and a start that fails gives the frame and its count back.
TEST(FrameBuffer, ANewStreamKeepsItsFirstFrameAndAFailedStartTheLast) {
  FrameBuffer frames;
  frames.applySize(2, 2);
  // -1 means no stream; a committed stream without frames counts 0, so a host can tell the two
  // apart.
  EXPECT_EQ(frames.frameCount(), -1);
  frames.beginStream();
  frames.commitStream();
  EXPECT_EQ(frames.frameCount(), 0);
  frames.write(*image(2, 2, ImageFormat::Colour, 5));
  EXPECT_EQ(firstByte(frames), 5);
  EXPECT_EQ(frames.frameCount(), 1);

  frames.beginStream();  // started again without a stop
  EXPECT_EQ(firstByte(frames), -1) << "the last stream's frame is stale";
  EXPECT_EQ(frames.shape().bytesPerPixel, 0);
  // Grey after a colour stream: beginStream() has already cleared the format, or this write would
  // be refused. The commit that follows must keep both the frame and its count of 1.
  frames.write(*image(2, 2, ImageFormat::Grey, 6));  // before the start is committed
  frames.commitStream();
  EXPECT_EQ(firstByte(frames), 6);
  EXPECT_EQ(frames.shape().bytesPerPixel, 1);
  EXPECT_EQ(frames.frameCount(), 1);

  // Nothing is written between begin and cancel, so the grey frame 6 and its count of 1 come back
  // as they were.
  frames.beginStream();
  frames.cancelStream();
  EXPECT_EQ(firstByte(frames), 6);
  EXPECT_EQ(frames.frameCount(), 1);

  // The same begin as above, but committed: now the old frame is gone, and the count starts from 0
  // although nothing has been written.
  frames.beginStream();
  frames.commitStream();
  EXPECT_EQ(firstByte(frames), -1) << "no frame of the new stream yet";
  EXPECT_EQ(frames.frameCount(), 0);
  frames.write(*image(2, 2, ImageFormat::Colour, 7));
  frames.write(*image(2, 2, ImageFormat::Colour, 8));
  EXPECT_EQ(firstByte(frames), 8);
  EXPECT_EQ(frames.frameCount(), 2);

  frames.endStream();
  EXPECT_EQ(firstByte(frames), -1);
  EXPECT_EQ(frames.frameCount(), -1);
  EXPECT_FALSE(frames.streaming());
}

// One combination of grab, written frame and streaming flag. The expected number is also the byte
// value the test fills that image with, so the pixel read tells which source was used.
struct SourceCase {
  const char* name;
  bool grabbed;
  bool frame;
  bool streaming;
  int expected;  // 1 the grabbed image, 2 the stream's frame, 0 none
};
// GoogleTest finds this by overload and prints the case's name in failure messages instead of the
// raw bytes of the struct.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class PixelSource : public testing::TestWithParam<SourceCase> {};

TEST_P(PixelSource, IsTheGrabWithoutAStreamElseTheStreamsFrame) {
  const SourceCase& c = GetParam();
  FrameBuffer frames;
  frames.applySize(2, 2);
  if (c.grabbed) frames.setGrabbedImage(image(2, 2, ImageFormat::Colour, 1));
  // Written whether or not the flag is set below, so a frame can be present while no stream runs;
  // it must then not be handed out.
  if (c.frame) frames.write(*image(2, 2, ImageFormat::Colour, 2));
  frames.setStreaming(c.streaming);
  // 0 is neither fill value, so it stays only if neither lambda runs.
  int seen = 0;
  const bool ran = frames.readPixelSource([&](const CaptureImage& grab) { seen = grab.pixelData()[0]; },
                                          [&](const FrameView& frame) { seen = frame.bytes[0]; });
  EXPECT_EQ(ran, c.expected != 0);
  EXPECT_EQ(seen, c.expected);
  // A grab never satisfies readStream(): it takes both the flag and a written frame.
  EXPECT_EQ(frames.readStream([](const FrameView&) {}), c.streaming && c.frame);
}

// The last argument turns each name into a test name suffix, so names must be unique and made of
// letters and digits.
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
  // One reference is the local variable, the other the buffer's; the drop to 1 below shows the
  // buffer let go.
  EXPECT_EQ(capture::referenceCount(first), 2);
  EXPECT_EQ(frames.grabbedImage().get(), first.get());
  frames.setGrabbedImage(image(2, 2, ImageFormat::Grey, 2));
  EXPECT_EQ(capture::referenceCount(first), 1);
  frames.releaseGrabbedImage();
  EXPECT_FALSE(frames.grabbedImage());
}

// ---- Frames kept or copied ----
// A frame the kit shares (owned by a CaptureImagePtr) is kept, not copied;
// one that none owns is copied. Either way a reader sees the frame written
// last, and what is replaced or discarded lets go of the kit's image.

constexpr int kWidth = 4;
// At 4 x 2 a colour image has 24 bytes and a grey one 8, so the counting bytes in these tests
// never wrap: the highest start, 200, ends at 207.
constexpr int kHeight = 2;

class OwnBytes final : public CaptureImage::PixelStore {
 public:
  explicit OwnBytes(std::vector<std::uint8_t> bytes) : bytes(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes;
};

// An image of kWidth x kHeight whose bytes start at `first` and count up.
std::unique_ptr<CaptureImage> countingImage(ImageFormat format, std::uint8_t first) {
  // Returning a unique_ptr leaves ownership to the caller: converted to a CaptureImagePtr the
  // image is shared and can be kept, left as it is the buffer has to copy it.
  const int bytesPerPixel = capture::bytesPerPixelOf(format);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kWidth) * kHeight * bytesPerPixel);
  std::iota(bytes.begin(), bytes.end(), first);
  auto store = std::make_unique<OwnBytes>(std::move(bytes));
  const std::uint8_t* pixels = store->bytes.data();
  return std::make_unique<CaptureImage>(kWidth, kHeight, format, pixels, std::move(store));
}

// The pointer serves only to compare addresses, to tell a kept frame from a copied one. The
// contents are copied during the read, so they can be checked after it. Without a frame the
// pointer stays null.
struct Seen {
  const std::uint8_t* bytes = nullptr;
  std::vector<std::uint8_t> copy;
  int bytesPerPixel = 0;
};

Seen look(const FrameBuffer& frames) {
  Seen seen;
  frames.read([&](const FrameView& view) {
    seen.bytes = view.bytes;
    seen.bytesPerPixel = view.bytesPerPixel;
    seen.copy.assign(view.bytes, view.bytes + static_cast<std::size_t>(view.width) * view.height * view.bytesPerPixel);
  });
  return seen;
}

std::vector<std::uint8_t> bytesOf(const CaptureImage& image) {
  return {image.pixelData(), image.pixelData() + image.byteCount()};
}

TEST(FrameBufferKeeping, KeepsAFrameTheKitSharesAndLetsGoOfItWhenReplaced) {
  FrameBuffer frames;
  frames.applySize(kWidth, kHeight);
  const CaptureImagePtr first(countingImage(ImageFormat::Colour, 1));
  frames.write(*first);
  EXPECT_EQ(look(frames).bytes, first->pixelData()) << "no copy";
  EXPECT_EQ(capture::referenceCount(first), 2);

  const CaptureImagePtr second(countingImage(ImageFormat::Colour, 50));
  frames.write(*second);
  EXPECT_EQ(capture::referenceCount(first), 1) << "the replaced frame is released";
  EXPECT_EQ(look(frames).copy, bytesOf(*second));

  frames.endStream();
  EXPECT_EQ(capture::referenceCount(second), 1);
  EXPECT_EQ(look(frames).bytes, nullptr) << "no frame after a discard";
}

TEST(FrameBufferKeeping, CopiesAFrameNoneOwnsAndSwitchesBetweenBothWays) {
  FrameBuffer frames;
  frames.applySize(kWidth, kHeight);
  std::vector<std::uint8_t> expected;
  {
    // The block destroys this image before the next look, so a buffer that had merely kept the
    // pointer would be caught.
    const std::unique_ptr<CaptureImage> borrowed = countingImage(ImageFormat::Colour, 7);
    frames.write(*borrowed);
    expected = bytesOf(*borrowed);
    EXPECT_NE(look(frames).bytes, borrowed->pixelData()) << "copied";
  }
  EXPECT_EQ(look(frames).copy, expected) << "the copy outlives the kit's image";

  const CaptureImagePtr kept(countingImage(ImageFormat::Colour, 90));
  frames.write(*kept);
  EXPECT_EQ(look(frames).bytes, kept->pixelData());
  // The temporary image dies at the end of this statement, so the look below must find a copy.
  frames.write(*countingImage(ImageFormat::Colour, 20));
  EXPECT_EQ(capture::referenceCount(kept), 1) << "a copy replaces the kept frame";
  EXPECT_EQ(look(frames).copy, bytesOf(*countingImage(ImageFormat::Colour, 20)));
}

TEST(FrameBufferKeeping, TakesNoFrameOfAnotherFormatOrSize) {
  FrameBuffer frames;
  frames.applySize(kWidth, kHeight);
  const CaptureImagePtr colour(countingImage(ImageFormat::Colour, 3));
  frames.write(*colour);
  const CaptureImagePtr grey(countingImage(ImageFormat::Grey, 200));
  frames.write(*grey);
  // The shared grey image tried the keeping path, this unshared one tries the copying path;
  // neither may replace the colour frame.
  frames.write(*countingImage(ImageFormat::Grey, 100));
  EXPECT_EQ(capture::referenceCount(grey), 1);
  EXPECT_EQ(look(frames).bytes, colour->pixelData());
  EXPECT_EQ(look(frames).bytesPerPixel, 3);

  frames.applySize(kWidth + 1, kHeight);
  EXPECT_EQ(capture::referenceCount(colour), 1) << "a new size lets the frame go";
  // The buffer is empty here, so only the size, 4 wide against the applied 5, can be the reason to
  // refuse it.
  frames.write(*colour);
  EXPECT_EQ(look(frames).bytes, nullptr) << "a frame of the old size is not taken";
}

}  // namespace
