// CaptureImage: grey weights, RGB samples with padded rows, pixel reads and
// the reference count.
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/capture_image.h"
#include "capture/gstreamer_runtime.h"
#include "capture/sample_image.h"
#include "tests/capture/status_printer.h"

namespace capture {
namespace {

// The weighting written out in double precision: the reference the integer
// form must match for every pixel.
int greyInDouble(int r, int g, int b) {
  // The weights are float constants widened to double, not the exact decimals. Their sum is just
  // below 1 and the cast cuts off the fraction, so 255, 255, 255 gives 254.
  return static_cast<int>(double(0.3f) * r + double(0.59f) * g + double(0.11f) * b);
}

TEST(GreyLevel, MatchesTheDoubleWeightingForEveryPixel) {
  // Counted and checked once at the end; an expectation per pixel would run 16.7 million times.
  int mismatches = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b)
        if (greyLevel(r, g, b) != greyInDouble(r, g, b)) ++mismatches;
  EXPECT_EQ(mismatches, 0);
}

TEST(GreyLevel, TheRowConversionGivesGreyLevelForEveryPixel) {
  // Three bytes for each of the 2^24 colours, 48 MiB in all.
  std::vector<std::uint8_t> rgb(3u << 24);
  for (std::size_t i = 0; i < (1u << 24); ++i) {
    // The index is the colour: i = 0x010203 becomes red 1, green 2, blue 3.
    rgb[3 * i] = static_cast<std::uint8_t>(i >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(i);
  }
  // One byte more than the row needs, with a known value, to catch a write past the end.
  std::vector<std::uint8_t> grey((1u << 24) + 1, 0xA5);
  // The length is given in pixels, not bytes.
  greyRow(rgb.data(), grey.data(), 1u << 24);
  int mismatches = 0;
  for (std::size_t i = 0; i < (1u << 24); ++i)
    if (grey[i] != greyLevel(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])) ++mismatches;
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(grey.back(), 0xA5) << "written past the row";
}

TEST(GreyLevel, KnownColours) {
  struct Case {
    int r, g, b, grey;
  };
  // Fractions are dropped: red alone gives 255 * 0.3 = 76.5, so 76, and green alone 255 * 0.59 =
  // 150.45, so 150.
  const Case cases[] = {{255, 255, 255, 254}, {128, 128, 128, 127}, {0, 0, 0, 0},   {1, 1, 1, 0},
                        {255, 0, 0, 76},      {0, 255, 0, 150},     {0, 0, 255, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    EXPECT_EQ(greyLevel(c.r, c.g, c.b), c.grey);
  }
  // n times a sum just below 1 falls just short of n and is cut to n - 1. Black stays 0, so the
  // loop starts at 1.
  for (int n = 1; n < 256; ++n) EXPECT_EQ(greyLevel(n, n, n), n - 1) << n;
}

// An RGB sample of width x height whose pixel (x, y) is (x, y, x + y), with
// GStreamer's default row stride (rows padded to 4 bytes).
GstSample* makeRgbSample(int width, int height, GstVideoFormat format = GST_VIDEO_FORMAT_RGB) {
  GstVideoInfo info;
  // The format changes the caps, not the bytes written below: a BGR sample holds the same data
  // under another label.
  gst_video_info_set_format(&info, format, width, height);
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::fill(map.data, map.data + map.size, 0xEE);  // padding shows up if copied
  // For width 5 this is 16, one more than the 15 bytes of pixels; rows must be addressed by it,
  // not by width * 3.
  const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      guint8* p = map.data + y * stride + x * 3;
      p[0] = static_cast<guint8>(x);
      p[1] = static_cast<guint8>(y);
      p[2] = static_cast<guint8>(x + y);
    }
  }
  gst_buffer_unmap(buffer, &map);
  GstCaps* caps = gst_video_info_to_caps(&info);
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  // The sample holds its own references to caps and buffer, so the local ones are given up here.
  // The caller owns the sample and has to unref it.
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  return sample;
}

// Samples, caps and buffers need an initialised GStreamer. When that fails, the ASSERT in SetUp
// keeps the test body from running.
class SampleImage : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensureGStreamer()); }
};

TEST_F(SampleImage, ColourDropsRowPaddingAndKeepsTopRowFirst) {
  // Width 5: rows of 15 bytes stored at a stride of 16. Width 4: packed.
  for (const int width : {5, 4}) {
    SCOPED_TRACE(width);
    GstSample* sample = makeRgbSample(width, 3);
    // Starts as a failure so that Done must come from the call.
    Status why = Status::Failure;
    const auto image = imageFromSample(sample, ImageFormat::Colour, &why);
    gst_sample_unref(sample);  // the image keeps what it needs
    ASSERT_TRUE(image);
    EXPECT_EQ(why, Status::Done);
    EXPECT_EQ(image->bytesPerPixel(), 3);
    // Width times 3 rows times 3 bytes: 45 for width 5, where the stored buffer has 48 with its
    // padding.
    ASSERT_EQ(image->byteCount(), static_cast<std::size_t>(width * 3 * 3));
    const std::uint8_t* bytes = image->pixelData();
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = bytes + (y * width + x) * 3;
        EXPECT_EQ(p[0], x);
        EXPECT_EQ(p[1], y);
        EXPECT_EQ(p[2], x + y);
      }
    }
  }
}

TEST_F(SampleImage, GreyIsOneWeightedBytePerPixel) {
  GstSample* sample = makeRgbSample(7, 2);
  // The status pointer is optional; null is accepted.
  const auto image = imageFromSample(sample, ImageFormat::Grey, nullptr);
  gst_sample_unref(sample);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytesPerPixel(), 1);
  // 7 x 2 pixels. The source rows are padded from 21 to 24 bytes, and none of that may reach the
  // grey image.
  ASSERT_EQ(image->byteCount(), 14u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(image->pixelData()[y * 7 + x], greyLevel(x, y, x + y));
}

TEST_F(SampleImage, GreyIntoAStreamsScratchIsTheSameAndReusesIt) {
  GstSample* sample = makeRgbSample(7, 2);
  std::vector<std::uint8_t> scratch;
  const auto first = imageFromSample(sample, ImageFormat::Grey, nullptr, &scratch);
  ASSERT_TRUE(first);
  ASSERT_EQ(scratch.size(), 14u);
  // The image points into the scratch instead of holding a copy, so the vector has to outlive it.
  EXPECT_EQ(first->pixelData(), scratch.data());
  const std::uint8_t* pixels = scratch.data();
  // This writes over the pixels that first still points at: an image made with a scratch is good
  // until the next conversion into the same one.
  const auto second = imageFromSample(sample, ImageFormat::Grey, nullptr, &scratch);
  gst_sample_unref(sample);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pixelData(), pixels) << "the scratch is reused";
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(second->pixelData()[y * 7 + x], greyLevel(x, y, x + y));
}

TEST_F(SampleImage, RefusesWhatIsNotPackedRgb) {
  // Size and row stride equal those of an RGB sample, so the refusal has to come from the format
  // in the caps.
  GstSample* bgr = makeRgbSample(4, 4, GST_VIDEO_FORMAT_BGR);
  Status why = Status::Done;
  EXPECT_FALSE(imageFromSample(bgr, ImageFormat::Colour, &why));
  EXPECT_EQ(why, Status::UnsupportedFrame);
  gst_sample_unref(bgr);

  GstSample* rgb = makeRgbSample(4, 4);
  EXPECT_FALSE(imageFromSample(rgb, ImageFormat::FloatColour, &why));
  // A null sample gives an empty image, not a crash.
  EXPECT_FALSE(imageFromSample(nullptr, ImageFormat::Colour, &why));
  gst_sample_unref(rgb);
}

TEST_F(SampleImage, ReadPixelGivesChannelsOrGreyThreeTimesWithinTheImage) {
  GstSample* sample = makeRgbSample(5, 3);
  const auto colour = imageFromSample(sample, ImageFormat::Colour, nullptr);
  const auto grey = imageFromSample(sample, ImageFormat::Grey, nullptr);
  gst_sample_unref(sample);
  ASSERT_TRUE(colour && grey);

  float rgb[3] = {-1, -1, -1};
  // The last pixel of the 5 x 3 image: x = 4, y = 2, and x + y = 6 as blue.
  EXPECT_EQ(colour->readPixel(4, 2, rgb), Status::Done);
  EXPECT_EQ(rgb[0], 4.0f);
  EXPECT_EQ(rgb[1], 2.0f);
  EXPECT_EQ(rgb[2], 6.0f);
  EXPECT_EQ(grey->readPixel(4, 2, rgb), Status::Done);
  // The grey image repeats its one value in all three channels: 1.2 + 1.18 + 0.66 = 3.04, so 3.
  for (const float v : rgb) EXPECT_EQ(v, float(greyLevel(4, 2, 6)));

  // The first position past each edge. In packed rows (5, 0) would land on pixel (0, 1), inside
  // the buffer, so x has to be checked by itself and not just the offset.
  const int outside[][2] = {{5, 0}, {0, 3}, {-1, 0}, {0, -1}};
  for (const auto& xy : outside) {
    float untouched[3] = {-1, -1, -1};
    EXPECT_TRUE(failed(colour->readPixel(xy[0], xy[1], untouched)));
    // A refused read leaves the caller's values alone.
    EXPECT_EQ(untouched[0], -1.0f);
  }
  EXPECT_TRUE(failed(colour->readPixel(0, 0, nullptr)));
}

TEST_F(SampleImage, ReleaseDropsOneReference) {
  GstSample* sample = makeRgbSample(4, 4);
  CaptureImagePtr image(imageFromSample(sample, ImageFormat::Colour, nullptr));
  gst_sample_unref(sample);
  ASSERT_TRUE(image);
  EXPECT_EQ(referenceCount(image), 1);

  CaptureImagePtr second = image;
  // Copying the handle shares the image and adds a reference; no pixels are copied.
  EXPECT_EQ(referenceCount(image), 2);
  // Drops the reference of this handle and empties it; the image lives on through the other one.
  EXPECT_EQ(releaseImage(second), Status::Done);
  EXPECT_FALSE(second);
  EXPECT_EQ(referenceCount(image), 1);
  EXPECT_EQ(image->pixelData()[3], 1);  // still alive: pixel (1, 0) red

  EXPECT_EQ(releaseImage(image), Status::Done);
  EXPECT_FALSE(image);
  // The handle is empty by now, and releasing an empty handle is reported as a failure.
  EXPECT_TRUE(failed(releaseImage(image)));
}

}  // namespace
}  // namespace capture
