// The read-out exports end to end: virtual cameras of known content
// streamed (or grabbed once) through the real capture pipeline, read back
// into canary-filled host arrays.
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/path_text.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture/capture_image.h"
#include "plugin/UnityTobrel.h"
#include "tests/support/virtual_camera.h"

namespace {

// A value no byte becomes, so any write shows.
constexpr float kCanary = -7.25f;
// Unlike kCanary, this is a value a picture byte can hold: red is 165 at (21, 6).
constexpr unsigned char kByteCanary = 0xA5;
// Spare elements after what a call may write. The checks run over them too, so a write just past
// the end lands inside the vector and shows as a changed canary.
constexpr std::size_t kSlack = 16;

// The still picture: odd in both directions, so that a stereo frame has a
// column that goes nowhere.
constexpr int kWidth = 37;
constexpr int kHeight = 23;

// Red, green and blue of picture pixel (x, y): distinct from pixel to pixel.
std::uint8_t pictureByte(int x, int y, int channel) {
  // The casts keep the low eight bits, so the sums may exceed 255: red at (36, 22) is 252 + 66 =
  // 318 and is stored as 62.
  switch (channel) {
    case 0: return static_cast<std::uint8_t>(7 * x + 3 * y);
    case 1: return static_cast<std::uint8_t>(11 * y + x + 40);
    default: return static_cast<std::uint8_t>(x * y + 5);
  }
}

// The float nearest to v times the float nearest to 1/255 (the product is
// exact in long double).
float colourOf(int v) {
  const long double exact = static_cast<long double>(v) * static_cast<long double>(1.0f / 255.0f);
  // The conversion gives a float next to the exact product, on either side of it. The lines below
  // take the neighbour on the other side and keep whichever is nearer; on a tie the strict
  // comparison keeps this one.
  const float near = static_cast<float>(exact);
  const float other = static_cast<long double>(near) < exact ? std::nextafter(near, 2.0f) : std::nextafter(near, -1.0f);
  return std::fabs(exact - static_cast<long double>(other)) < std::fabs(exact - static_cast<long double>(near)) ? other
                                                                                                                : near;
}

float pictureColour(int x, int y, int channel) { return colourOf(pictureByte(x, y, channel)); }

// PNG is lossless, so the decoded frame can be compared byte for byte with pictureByte.
std::string writePicture() {
  cv::Mat picture(kHeight, kWidth, CV_8UC3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // OpenCV stores blue, green, red.
      picture.at<cv::Vec3b>(y, x) = {pictureByte(x, y, 2), pictureByte(x, y, 1), pictureByte(x, y, 0)};
    }
  }
  // The process id keeps test processes that run at the same time from overwriting or deleting
  // each other's picture.
  const std::string path = testing::TempDir() + "readout_picture_" + std::to_string(platform::processId()) + ".png";
  // EXPECT, since gtest's ASSERT macros return without a value and so cannot stand in a function
  // that returns a string.
  EXPECT_TRUE(cv::imwrite(path, picture));
  return path;
}

// Each test runs in its own process, so the cameras can be named for it in
// the environment before init; the session releases the plug-in at the end.
class ReadoutExports : public testing::Test {
 protected:
  void SetUp() override {
    // The picture has to be on disk before a pipeline that reads it can start, so it is written
    // before the session is made.
    picturePath_ = writePicture();
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "@30";
    session_.emplace(tobrel::test::joinCameras({
        tobrel::test::virtualCamera(
            "picture", "filesrc location=" + platform::launchPath(picturePath_) + " ! pngdec ! imagefreeze", size),
        tobrel::test::virtualCamera("white", "videotestsrc pattern=white", "64x48@30"),
        tobrel::test::virtualCamera("solid", "videotestsrc pattern=solid-color foreground-color=0xff336699",
                                    "16x12@30"),
        // Holds back each frame, the first too, for a fifth of a second.
        tobrel::test::virtualCamera("late", "videotestsrc ! identity sleep-time=200000",
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + "@30"),
    }));
    ASSERT_TRUE(session_->initialised());
  }

  void TearDown() override {
    // The session goes first, so that the plug-in is released before the file its camera reads is
    // deleted.
    session_.reset();
    std::remove(picturePath_.c_str());
  }

  // Connects the camera of that name; its only mode is applied.
  void connect(const std::string& name, int width, int height) {
    // Looked up by name, so that the tests do not depend on the order in which the cameras are
    // listed. A failed ASSERT in here leaves only this helper: the calling test is marked as
    // failed but runs on.
    const int count = nrOfDevices();
    for (int device = 0; device < count; ++device) {
      char text[256] = {};
      ASSERT_TRUE(getDeviceInfo(device, text));
      if (name != text) continue;
      int size[2] = {0, 0};
      ASSERT_TRUE(connectToDevice(device, size));
      ASSERT_EQ(size[0], width);
      ASSERT_EQ(size[1], height);
      return;
    }
    FAIL() << "no camera " << name;
  }

  // Starts a stream and waits until its first frame can be read.
  void stream(int colour) {
    ASSERT_TRUE(startVideoStream(colour));
    // Polls with getPixel because it serves colour and grey streams alike and writes nothing until
    // a frame is there. No colour is negative, so a changed red value means that a frame was read.
    ASSERT_TRUE(tobrel::test::waitUntil([] {
      float rgb[3] = {kCanary, kCanary, kCanary};
      getPixel(0, 0, rgb);
      return rgb[0] != kCanary;
    })) << "no frame within 5 s";
  }

  // Checks that no read-out writes anything into its array.
  static void expectEveryReadoutWritesNothing(bool pixelToo) {
    // Sized for a whole fill of the picture, 4 * 37 * 23 = 3404 floats and the slack, so that a
    // read-out that does write stays inside the array and is reported by the loops below. The
    // calls share the arrays: a failure tells which element changed, not which call changed it.
    std::vector<float> floats(4 * kWidth * kHeight + kSlack, kCanary);
    std::vector<float> right(floats.size(), kCanary);
    std::vector<unsigned char> bytes(3 * kWidth * kHeight + kSlack, kByteCanary);
    // Left out by callers whose stream or grab rightly serves getPixel, as its write would count
    // as a failure here.
    if (pixelToo) getPixel(0, 0, floats.data());
    getPixels(0, 0, 2, 2, floats.data());
    getPixelsInBytes(0, 0, 2, 2, bytes.data());
    updateVideoImageColors(kWidth, floats.data());
    updateVideoImageColors2(floats.data(), right.data());
    for (std::size_t i = 0; i < floats.size(); ++i) {
      ASSERT_EQ(floats[i], kCanary) << "float " << i;
      ASSERT_EQ(right[i], kCanary) << "right float " << i;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], kByteCanary) << "byte " << i;
  }

  std::string picturePath_;
  // Optional because it can only be built once the picture exists, and must end before the picture
  // is removed.
  std::optional<tobrel::test::PluginSession> session_;
};

TEST_F(ReadoutExports, FillCopiesThePictureTopRowFirstWithoutTouchingAlpha) {
  connect("picture", kWidth, kHeight);
  stream(1);
  // Dense, wider than the picture (row tails untouched), and narrower (rows
  // overlap, each lower row overwriting the one above, as in picture order).
  for (const int destWidth : {kWidth, kWidth + 5, kWidth - 10}) {
    SCOPED_TRACE("destWidth " + std::to_string(destWidth));
    // The last row needs only the picture's width, not a full destWidth. For 42 that is 4 * (22 *
    // 42 + 37) = 3844 floats, for 27 it is 4 * (22 * 27 + 37) = 2524.
    const std::size_t size = 4 * (static_cast<std::size_t>(kHeight - 1) * destWidth + kWidth);
    std::vector<float> colours(size + kSlack, kCanary);
    updateVideoImageColors(destWidth, colours.data());

    std::vector<float> expected(colours.size(), kCanary);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // Written from the top row down, so overlaps resolve as the fill must resolve them: with
        // destWidth 27, pixels (27, 0) and (0, 1) both fall on colour 27, and the lower row's
        // stays. Alpha, k = 3, keeps its canary.
        for (int k = 0; k < 3; ++k) expected[4 * (y * destWidth + x) + k] = pictureColour(x, y, k);
      }
    }
    for (std::size_t i = 0; i < colours.size(); ++i) {
      ASSERT_EQ(colours[i], expected[i]) << "float " << i;
    }
  }
}

TEST_F(ReadoutExports, FillWritesNothingForADestWidthBelowOne) {
  // A readable colour frame is there, so only destWidth can be the reason that nothing is written.
  connect("picture", kWidth, kHeight);
  stream(1);
  for (const int destWidth : {0, -1, INT_MIN}) {
    std::vector<float> colours(4 * kWidth * kHeight + kSlack, kCanary);
    updateVideoImageColors(destWidth, colours.data());
    for (std::size_t i = 0; i < colours.size(); ++i) {
      ASSERT_EQ(colours[i], kCanary) << "destWidth " << destWidth << ", float " << i;
    }
  }
}

TEST_F(ReadoutExports, StereoHalvesOfAnOddWidthPicture) {
  connect("picture", kWidth, kHeight);
  stream(1);
  constexpr int half = kWidth / 2;  // 18: column 36 goes to neither half
  std::vector<float> left(4 * half * kHeight + kSlack, kCanary);
  std::vector<float> right(left.size(), kCanary);
  updateVideoImageColors2(left.data(), right.data());
  for (std::size_t i = 0; i < left.size(); ++i) {
    const int pixel = static_cast<int>(i / 4), k = static_cast<int>(i % 4);
    // False for alpha and for the slack after the 18 * 23 = 414 colours of a half; both must keep
    // the canary. Float 76, for example, is pixel 19 with k = 0: red of (1, 1) on the left and of
    // (19, 1) on the right.
    const bool colour = pixel < half * kHeight && k < 3;
    const int x = pixel % half, y = pixel / half;
    ASSERT_EQ(left[i], colour ? pictureColour(x, y, k) : kCanary) << "left float " << i;
    ASSERT_EQ(right[i], colour ? pictureColour(half + x, y, k) : kCanary) << "right float " << i;
  }
}

TEST_F(ReadoutExports, RegionsInsideAreCopiedOthersWriteNothing) {
  connect("picture", kWidth, kHeight);
  stream(1);
  // The refused cases are empty, start outside or reach past an edge: width 37 from x = 1 ends one
  // column too far. The INT_MAX ones guard the bounds check against overflow: INT_MAX + INT_MAX
  // wraps to -2 in 32 bits, which would look like an end inside the picture.
  const struct {
    int x, y, width, height;
    bool inside;
  } cases[] = {
      {0, 0, kWidth, kHeight, true},
      {10, 20, 2, 2, true},
      {kWidth - 1, kHeight - 1, 1, 1, true},
      {3, 0, 5, kHeight, true},
      {0, 0, 0, 1, false},
      {0, 0, 1, 0, false},
      {-1, 0, 2, 1, false},
      {0, -1, 1, 2, false},
      {1, 0, kWidth, 1, false},
      {0, 1, 1, kHeight, false},
      {kWidth, 0, 1, 1, false},
      {INT_MAX, 0, INT_MAX, 1, false},
      {0, 0, INT_MAX, INT_MAX, false},
      {INT_MIN, INT_MIN, 4, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + ", " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    // Zero for a refused region, whose sizes may be negative or far too large to allocate; its
    // arrays are then slack only, and all of it must stay untouched.
    const std::size_t n = c.inside ? 3 * static_cast<std::size_t>(c.width) * c.height : 0;
    std::vector<float> floats(n + kSlack, kCanary);
    std::vector<unsigned char> bytes(n + kSlack, kByteCanary);
    getPixels(c.x, c.y, c.width, c.height, floats.data());
    getPixelsInBytes(c.x, c.y, c.width, c.height, bytes.data());
    for (std::size_t i = 0; i < n + kSlack; ++i) {
      float expectedFloat = kCanary;
      unsigned char expectedByte = kByteCanary;
      // Also keeps the division by c.width below away from the refused case of width 0.
      if (i < n) {
        const int p = static_cast<int>(i / 3), k = static_cast<int>(i % 3);
        // Pixels follow each other in row order without gaps. In the 2 x 2 region at (10, 20),
        // element 10 has p = 3 and k = 1, which is green of (11, 21).
        const int x = c.x + p % c.width, y = c.y + p / c.width;
        expectedFloat = pictureColour(x, y, k);
        expectedByte = pictureByte(x, y, k);
      }
      ASSERT_EQ(floats[i], expectedFloat) << "float " << i;
      ASSERT_EQ(bytes[i], expectedByte) << "byte " << i;
    }
  }
}

TEST_F(ReadoutExports, PixelsOfAColourStreamInsideOnly) {
  connect("picture", kWidth, kHeight);
  stream(1);
  // The four corners and one point inside; the loop after it steps just over each edge.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, 0}, std::pair{0, kHeight - 1},
                             std::pair{kWidth - 1, kHeight - 1}, std::pair{17, 9}}) {
    float rgb[3] = {kCanary, kCanary, kCanary};
    getPixel(x, y, rgb);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[k], pictureColour(x, y, k)) << x << ", " << y;
  }
  for (const auto& [x, y] :
       {std::pair{-1, 0}, std::pair{0, -1}, std::pair{kWidth, 0}, std::pair{0, kHeight}, std::pair{INT_MIN, INT_MAX}}) {
    float rgb[3] = {kCanary, kCanary, kCanary};
    getPixel(x, y, rgb);
    for (float v : rgb) EXPECT_EQ(v, kCanary) << x << ", " << y;
  }
  getPixel(0, 0, nullptr);  // a null array is refused, not written through
}

TEST_F(ReadoutExports, SolidColourAndWhiteGiveTheNamedValues) {
  connect("solid", 16, 12);
  stream(1);
  float rgb[3];
  getPixel(5, 5, rgb);
  // A literal, so this does not rest on colourOf. It is one float above 0.2f, which tells
  // multiplying by the float 1/255 from dividing by 255.
  EXPECT_EQ(rgb[0], 0.20000002f);  // 0x33 = 51
  EXPECT_EQ(rgb[1], colourOf(0x66));
  EXPECT_EQ(rgb[2], colourOf(0x99));
  // After the stop getPixel writes nothing, so the wait in the next stream() cannot be satisfied
  // by a frame of the old camera.
  stopVideoStream();

  connect("white", 64, 48);
  stream(1);
  std::vector<float> colours(4 * 64 * 48, kCanary);
  updateVideoImageColors(64, colours.data());
  for (std::size_t i = 0; i < colours.size(); ++i) {
    ASSERT_EQ(colours[i], i % 4 == 3 ? kCanary : 1.0f) << "float " << i;
  }
}

TEST_F(ReadoutExports, GreyStreamGivesPixelsOnlyAsTheGreyValueThreeTimes) {
  connect("picture", kWidth, kHeight);
  stream(0);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, kHeight - 1}, std::pair{8, 3}}) {
    // The expectation uses the library's own grey conversion, so this checks that the right
    // pixel's grey reaches the host, not the weights behind it.
    const std::uint8_t grey = capture::greyLevel(pictureByte(x, y, 0), pictureByte(x, y, 1), pictureByte(x, y, 2));
    float rgb[3] = {kCanary, kCanary, kCanary};
    getPixel(x, y, rgb);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[k], colourOf(grey)) << x << ", " << y;
  }
  // The rectangles and fills read colour frames only.
  expectEveryReadoutWritesNothing(/*pixelToo=*/false);
}

TEST_F(ReadoutExports, WhiteInGreyIs254) {
  connect("white", 64, 48);
  stream(0);
  float rgb[3] = {kCanary, kCanary, kCanary};
  getPixel(63, 47, rgb);
  // A fixed number, independent of greyLevel: white comes out one step below 255, and so below
  // 1.0.
  for (float v : rgb) EXPECT_EQ(v, colourOf(254));
}

TEST_F(ReadoutExports, GrabbedImageServesGetPixelOnly) {
  connect("picture", kWidth, kHeight);
  // No wait is needed as with a stream: the image can be read as soon as the grab returns.
  ASSERT_TRUE(grabImage(1));
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kWidth - 1, kHeight - 1}, std::pair{12, 7}}) {
    float rgb[3] = {kCanary, kCanary, kCanary};
    getPixel(x, y, rgb);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[k], pictureColour(x, y, k)) << x << ", " << y;
  }
  // Coordinates the image refuses write nothing.
  for (const auto& [x, y] :
       {std::pair{-1, 0}, std::pair{kWidth, 0}, std::pair{0, kHeight}, std::pair{INT_MAX, INT_MIN}}) {
    float rgb[3] = {kCanary, kCanary, kCanary};
    getPixel(x, y, rgb);
    for (float v : rgb) EXPECT_EQ(v, kCanary) << x << ", " << y;
  }
  expectEveryReadoutWritesNothing(/*pixelToo=*/false);
}

TEST_F(ReadoutExports, GreyGrabGivesTheGreyValueThreeTimes) {
  connect("picture", kWidth, kHeight);
  ASSERT_TRUE(grabImage(0));
  const std::uint8_t grey = capture::greyLevel(pictureByte(20, 11, 0), pictureByte(20, 11, 1), pictureByte(20, 11, 2));
  float rgb[3] = {kCanary, kCanary, kCanary};
  getPixel(20, 11, rgb);
  for (float v : rgb) EXPECT_EQ(v, colourOf(grey));
}

TEST_F(ReadoutExports, NothingWithoutAStreamOrAGrab) {
  // Checked twice: first with no camera connected, then with one connected but neither streaming
  // nor grabbed from.
  expectEveryReadoutWritesNothing(/*pixelToo=*/true);
  connect("picture", kWidth, kHeight);
  expectEveryReadoutWritesNothing(/*pixelToo=*/true);
}

TEST_F(ReadoutExports, NothingWhileTheStreamWaitsForItsFirstFrame) {
  connect("late", kWidth, kHeight);
  // Not stream(), which would wait for the very frame that must still be missing. The read-outs
  // below have to finish within the camera's delay of 0.2 s.
  ASSERT_TRUE(startVideoStream(1));
  expectEveryReadoutWritesNothing(/*pixelToo=*/true);
  // The camera works: its first frame does come.
  EXPECT_TRUE(tobrel::test::waitUntil([] {
    float rgb[3] = {kCanary, kCanary, kCanary};
    getPixel(0, 0, rgb);
    return rgb[0] != kCanary;
  }));
}

TEST_F(ReadoutExports, NothingAfterTheStreamStops) {
  connect("picture", kWidth, kHeight);
  // Grabbed first so that an image left over from before the stream would show in getPixel after
  // the stop.
  ASSERT_TRUE(grabImage(1));
  stream(1);  // releases the grab
  stopVideoStream();
  expectEveryReadoutWritesNothing(/*pixelToo=*/true);
}

}  // namespace
