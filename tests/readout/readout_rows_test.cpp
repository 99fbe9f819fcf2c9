// The read-out's copy loops against a literal pixel-by-pixel copy (one
// integer division and remainder per pixel, as the read-out is defined) on
// frames whose every byte is known, with canary-filled host arrays so that a
// write outside what a call may touch shows.
#include "readout/readout_rows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tobrel::readout {
namespace {

// A value no conversion of a byte can give (negative), so any write shows.
constexpr float kCanary = -7.25f;
constexpr std::uint8_t kByteCanary = 0xA5;
// Room after what a call may write, where it must not write.
constexpr std::size_t kSlack = 64;

// The rule stated independently of the code: the float nearest to the exact
// product of v and the float nearest to 1/255 (long double holds the product
// exactly), ties to even.
float expectedColour(int v) {
  const long double exact = static_cast<long double>(v) * static_cast<long double>(1.0f / 255.0f);
  const float below = static_cast<float>(exact);  // some neighbour of exact
  const float other =
      static_cast<long double>(below) < exact ? std::nextafter(below, 2.0f) : std::nextafter(below, -1.0f);
  const long double dBelow = std::fabs(exact - static_cast<long double>(below));
  const long double dOther = std::fabs(exact - static_cast<long double>(other));
  return dOther < dBelow ? other : below;
}

// A frame whose bytes are distinct from pixel to pixel and channel to channel
// and run through all 256 values.
struct TestFrame {
  std::vector<std::uint8_t> bytes;
  FrameBytes view;

  TestFrame(int width, int height, int bytesPerPixel)
      : bytes(static_cast<std::size_t>(width) * height * bytesPerPixel) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    view = FrameBytes{bytes.data(), width, height, bytesPerPixel};
  }
};

// The read-outs as defined, one pixel at a time.
std::vector<float> literalRegion(const TestFrame& f, int x, int y, int w, int h) {
  std::vector<float> out(static_cast<std::size_t>(3) * w * h + kSlack, kCanary);
  for (int i = 0; i < w * h; ++i) {
    const int row = y + i / w, column = x + i % w;
    const int s = row * (3 * f.view.width) + 3 * column;
    for (int k = 0; k < 3; ++k) out[3 * i + k] = expectedColour(f.bytes[s + k]);
  }
  return out;
}

std::vector<float> literalFill(const TestFrame& f, int destWidth, std::size_t size) {
  std::vector<float> colours(size, kCanary);
  const int n = f.view.height * f.view.width;
  for (int i = 0; i < n; ++i) {
    const int row = i / f.view.width, column = i % f.view.width;
    const int s = row * (3 * f.view.width) + 3 * column;
    const int d = 4 * (row * destWidth + column);
    for (int k = 0; k < 3; ++k) colours[d + k] = expectedColour(f.bytes[s + k]);
  }
  return colours;
}

std::size_t fillSize(const FrameBytes& f, int destWidth) {
  return 4 * (static_cast<std::size_t>(f.height - 1) * destWidth + f.width) + kSlack;
}

// Floats compared bit for bit: the values must be exact, and NaN canaries
// are not used.
void expectSameFloats(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "at float " << i;
  }
}

TEST(ColourScale, AllByteValuesFollowTheRule) {
  EXPECT_EQ(static_cast<double>(1.0f / 255.0f), colourScale);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(colourTable[v], expectedColour(v)) << "byte " << v;
    EXPECT_EQ(colourFromChannel(static_cast<float>(v)), expectedColour(v)) << "channel " << v;
  }
}

TEST(ColourScale, NamedValues) {
  EXPECT_EQ(colourTable[0], 0.0f);
  EXPECT_EQ(colourTable[255], 1.0f);
  EXPECT_EQ(colourTable[51], 0.20000002f);
  EXPECT_NE(colourTable[51], 0.2f);
}

TEST(ColourScale, IsAMultiplicationNotADivision) {
  // One unit in the last place above the correctly rounded v / 255 for 126
  // byte values, equal to it for the other 130.
  int above = 0;
  for (int v = 0; v < 256; ++v) {
    const float divided = static_cast<float>(v / 255.0);
    if (colourTable[v] == divided) continue;
    EXPECT_EQ(colourTable[v], std::nextafter(divided, 2.0f)) << "byte " << v;
    ++above;
  }
  EXPECT_EQ(above, 126);
}

TEST(ColourScale, EveryCopyPathGivesTheRuleForAllByteValues) {
  // One row of 256 grey-looking colour pixels whose three channels all take
  // every value: v, 255 - v and (v + 128) mod 256.
  std::vector<std::uint8_t> bytes(3 * 256);
  for (int v = 0; v < 256; ++v) {
    bytes[3 * v] = static_cast<std::uint8_t>(v);
    bytes[3 * v + 1] = static_cast<std::uint8_t>(255 - v);
    bytes[3 * v + 2] = static_cast<std::uint8_t>(v + 128);
  }
  const FrameBytes frame{bytes.data(), 256, 1, 3};
  std::vector<float> triples(3 * 256), colours(4 * 256), left(4 * 128), right(4 * 128);
  ASSERT_TRUE(readRegionColours(frame, 0, 0, 256, 1, triples.data()));
  ASSERT_TRUE(fillColours(frame, 256, colours.data()));
  ASSERT_TRUE(fillStereoColours(frame, left.data(), right.data()));
  for (int i = 0; i < 3 * 256; ++i) {
    const int pixel = i / 3, k = i % 3;
    const float expected = expectedColour(bytes[i]);
    ASSERT_EQ(triples[i], expected) << "getPixels byte " << int{bytes[i]};
    ASSERT_EQ(colours[4 * pixel + k], expected) << "fill byte " << int{bytes[i]};
    const float stereo = pixel < 128 ? left[4 * pixel + k] : right[4 * (pixel - 128) + k];
    ASSERT_EQ(stereo, expected) << "stereo byte " << int{bytes[i]};
    float rgb[3];
    ASSERT_TRUE(readPixelColours(frame, pixel, 0, rgb));
    ASSERT_EQ(rgb[k], expected) << "getPixel byte " << int{bytes[i]};
  }
}

struct RegionCase {
  int x, y, width, height;
  bool inside;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << " at " << c.x << "," << c.y << (c.inside ? " inside" : " refused");
}

class RegionBounds : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionBounds, InsideOnlyWhenWhollyInTheFrame) {
  const RegionCase c = GetParam();
  EXPECT_EQ(regionInside(c.x, c.y, c.width, c.height, 640, 480), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionBounds,
    testing::Values(RegionCase{0, 0, 640, 480, true}, RegionCase{0, 0, 1, 1, true}, RegionCase{639, 479, 1, 1, true},
                    RegionCase{10, 20, 2, 2, true}, RegionCase{0, 0, 0, 1, false}, RegionCase{0, 0, 1, 0, false},
                    RegionCase{0, 0, -1, 1, false}, RegionCase{0, 0, 1, -1, false}, RegionCase{-1, 0, 2, 1, false},
                    RegionCase{0, -1, 1, 2, false}, RegionCase{639, 0, 2, 1, false}, RegionCase{0, 479, 1, 2, false},
                    RegionCase{640, 0, 1, 1, false}, RegionCase{0, 480, 1, 1, false},
                    // Sums that overflow 32 bits must not wrap to "inside".
                    RegionCase{INT_MAX, 0, INT_MAX, 1, false}, RegionCase{1, 0, INT_MAX, 1, false},
                    RegionCase{INT_MAX, INT_MAX, 1, 1, false}, RegionCase{INT_MIN, 0, INT_MAX, 1, false},
                    RegionCase{0, INT_MIN, 1, INT_MAX, false}, RegionCase{INT_MIN, INT_MIN, INT_MIN, INT_MIN, false}));

TEST(PixelBounds, EdgesAndBeyond) {
  EXPECT_TRUE(pixelInside(0, 0, 3, 2));
  EXPECT_TRUE(pixelInside(2, 1, 3, 2));
  EXPECT_FALSE(pixelInside(3, 0, 3, 2));
  EXPECT_FALSE(pixelInside(0, 2, 3, 2));
  EXPECT_FALSE(pixelInside(-1, 0, 3, 2));
  EXPECT_FALSE(pixelInside(0, -1, 3, 2));
  EXPECT_FALSE(pixelInside(INT_MIN, INT_MIN, 3, 2));
}

// Regions of a colour frame 150 x 9 wide (more than two blocks of the row
// loops, and an odd tail), compared with the literal copy.
class RegionCopy : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionCopy, FloatsAndBytesAsTheLiteralCopyOrNothing) {
  const RegionCase c = GetParam();
  const TestFrame frame(150, 9, 3);
  const std::size_t pixels = c.inside ? static_cast<std::size_t>(c.width) * c.height : 0;

  std::vector<float> floats(3 * pixels + kSlack, kCanary);
  EXPECT_EQ(readRegionColours(frame.view, c.x, c.y, c.width, c.height, floats.data()), c.inside);
  std::vector<std::uint8_t> bytes(3 * pixels + kSlack, kByteCanary);
  EXPECT_EQ(readRegionBytes(frame.view, c.x, c.y, c.width, c.height, bytes.data()), c.inside);

  if (!c.inside) {
    expectSameFloats(floats, std::vector<float>(kSlack, kCanary));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(kSlack, kByteCanary));
    return;
  }
  expectSameFloats(floats, literalRegion(frame, c.x, c.y, c.width, c.height));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i >= 3 * pixels) {
      ASSERT_EQ(bytes[i], kByteCanary) << "beyond the region at " << i;
      continue;
    }
    const std::size_t p = i / 3;
    const std::size_t row = c.y + p / c.width, column = c.x + p % c.width;
    ASSERT_EQ(bytes[i], frame.bytes[row * 450 + 3 * column + i % 3]) << "at byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegionCopy,
                         testing::Values(RegionCase{0, 0, 150, 9, true}, RegionCase{10, 2, 2, 2, true},
                                         RegionCase{149, 8, 1, 1, true}, RegionCase{0, 3, 150, 1, true},
                                         RegionCase{1, 0, 149, 9, true}, RegionCase{5, 1, 70, 7, true},
                                         RegionCase{3, 4, 1, 5, true}, RegionCase{0, 0, 0, 1, false},
                                         RegionCase{0, 0, 1, 0, false}, RegionCase{1, 0, 150, 1, false},
                                         RegionCase{0, 1, 1, 9, false}, RegionCase{-1, 0, 1, 1, false},
                                         RegionCase{0, -1, 1, 1, false}, RegionCase{150, 0, 1, 1, false},
                                         RegionCase{INT_MAX, 0, INT_MAX, 1, false}));

TEST(RegionCopy, TwoByTwoAtTenTwentyIsFourPixelsInRowOrder) {
  const TestFrame frame(40, 30, 3);
  float out[12];
  ASSERT_TRUE(readRegionColours(frame.view, 10, 20, 2, 2, out));
  const int pixels[4][2] = {{10, 20}, {11, 20}, {10, 21}, {11, 21}};
  for (int i = 0; i < 4; ++i) {
    const std::size_t s = 3 * (static_cast<std::size_t>(pixels[i][1]) * 40 + pixels[i][0]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out[3 * i + k], expectedColour(frame.bytes[s + k]));
  }
}

TEST(RegionCopy, RefusesGreyAndMissingFrames) {
  const TestFrame grey(8, 4, 1);
  std::vector<float> floats(kSlack, kCanary);
  std::vector<std::uint8_t> bytes(kSlack, kByteCanary);
  EXPECT_FALSE(readRegionColours(grey.view, 0, 0, 1, 1, floats.data()));
  EXPECT_FALSE(readRegionBytes(grey.view, 0, 0, 1, 1, bytes.data()));
  const FrameBytes missing{nullptr, 8, 4, 3};
  EXPECT_FALSE(readRegionColours(missing, 0, 0, 1, 1, floats.data()));
  EXPECT_FALSE(readRegionBytes(missing, 0, 0, 1, 1, bytes.data()));
  expectSameFloats(floats, std::vector<float>(kSlack, kCanary));
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(kSlack, kByteCanary));
}

TEST(PixelCopy, ColourGreyAndRefusals) {
  const TestFrame colour(5, 4, 3);
  const TestFrame grey(5, 4, 1);
  float rgb[3];
  ASSERT_TRUE(readPixelColours(colour.view, 4, 3, rgb));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[k], expectedColour(colour.bytes[3 * (3 * 5 + 4) + k]));
  ASSERT_TRUE(readPixelColours(grey.view, 2, 1, rgb));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(rgb[k], expectedColour(grey.bytes[1 * 5 + 2]));

  const FrameBytes fourBytes{colour.bytes.data(), 5, 3, 4};
  const FrameBytes missing{nullptr, 5, 4, 3};
  const struct {
    const FrameBytes& frame;
    int x, y;
  } refusals[] = {{colour.view, 5, 0},     {colour.view, 0, 4}, {colour.view, -1, 0}, {grey.view, 0, -1},
                  {grey.view, INT_MAX, 0}, {fourBytes, 0, 0},   {missing, 0, 0}};
  for (const auto& r : refusals) {
    float untouched[3] = {kCanary, kCanary, kCanary};
    EXPECT_FALSE(readPixelColours(r.frame, r.x, r.y, untouched)) << r.x << ", " << r.y;
    for (float v : untouched) EXPECT_EQ(v, kCanary) << r.x << ", " << r.y;
  }
}

struct FillCase {
  int width, height, destWidth;
};

void PrintTo(const FillCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height;
  if (c.destWidth > 0) *os << " into rows of " << c.destWidth;
}

class ColourFill : public testing::TestWithParam<FillCase> {};

TEST_P(ColourFill, AsTheLiteralCopyAlphaAndRowTailsUntouched) {
  const FillCase c = GetParam();
  const TestFrame frame(c.width, c.height, 3);
  const std::size_t size = fillSize(frame.view, c.destWidth);
  std::vector<float> colours(size, kCanary);
  ASSERT_TRUE(fillColours(frame.view, c.destWidth, colours.data()));
  // The literal copy leaves alpha, the colours beyond the frame's width in
  // each row and the slack at kCanary, so this checks them too.
  expectSameFloats(colours, literalFill(frame, c.destWidth, size));
}

INSTANTIATE_TEST_SUITE_P(Cases, ColourFill,
                         testing::Values(FillCase{1, 1, 1}, FillCase{3, 2, 3}, FillCase{64, 2, 64}, FillCase{65, 3, 65},
                                         FillCase{150, 5, 150}, FillCase{7, 4, 9}, FillCase{130, 3, 256},
                                         FillCase{641, 2, 1024},
                                         // Rows narrower than the frame overlap; the
                                         // lower row wins, as in picture order.
                                         FillCase{10, 4, 6}, FillCase{130, 3, 1}));

TEST(ColourFill, RowsAreNotFlipped) {
  // Top row white, bottom row black: colour row 0 is white.
  std::vector<std::uint8_t> bytes(3 * 4 * 2, 0);
  std::memset(bytes.data(), 255, 3 * 4);
  std::vector<float> colours(4 * 8, kCanary);
  ASSERT_TRUE(fillColours(FrameBytes{bytes.data(), 4, 2, 3}, 4, colours.data()));
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(colours[4 * c], 1.0f);
    EXPECT_EQ(colours[4 * (4 + c)], 0.0f);
  }
}

TEST(ColourFill, RefusesNarrowDestinationsGreyAndMissingFrames) {
  const TestFrame colour(6, 3, 3);
  const TestFrame grey(6, 3, 1);
  const FrameBytes missing{nullptr, 6, 3, 3};
  const FrameBytes empty{colour.bytes.data(), 0, 3, 3};
  std::vector<float> colours(4 * 6 * 3 + kSlack, kCanary);
  EXPECT_FALSE(fillColours(colour.view, 0, colours.data()));
  EXPECT_FALSE(fillColours(colour.view, -1, colours.data()));
  EXPECT_FALSE(fillColours(colour.view, INT_MIN, colours.data()));
  EXPECT_FALSE(fillColours(grey.view, 6, colours.data()));
  EXPECT_FALSE(fillColours(missing, 6, colours.data()));
  EXPECT_FALSE(fillColours(empty, 6, colours.data()));
  expectSameFloats(colours, std::vector<float>(colours.size(), kCanary));
}

class StereoFill : public testing::TestWithParam<FillCase> {};

TEST_P(StereoFill, HalvesAsTheLiteralCopyAlphaUntouched) {
  const FillCase c = GetParam();
  const TestFrame frame(c.width, c.height, 3);
  const int half = c.width / 2;
  const std::size_t size = 4 * static_cast<std::size_t>(c.height) * half + kSlack;
  std::vector<float> left(size, kCanary), right(size, kCanary);
  ASSERT_TRUE(fillStereoColours(frame.view, left.data(), right.data()));

  std::vector<float> expectedLeft(size, kCanary), expectedRight(size, kCanary);
  for (int i = 0; i < c.height * half; ++i) {
    const int row = i / half, column = i % half;
    const int s = row * 3 * c.width + 3 * column;
    for (int k = 0; k < 3; ++k) {
      expectedLeft[4 * i + k] = expectedColour(frame.bytes[s + k]);
      expectedRight[4 * i + k] = expectedColour(frame.bytes[s + 3 * half + k]);
    }
  }
  expectSameFloats(left, expectedLeft);
  expectSameFloats(right, expectedRight);
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoFill,
                         testing::Values(FillCase{2, 1, 0}, FillCase{3, 2, 0}, FillCase{8, 3, 0}, FillCase{129, 2, 0},
                                         FillCase{130, 3, 0}, FillCase{641, 3, 0}, FillCase{640, 4, 0}));

TEST(StereoFill, OddWidthDropsTheLastColumn) {
  // 641 wide: the right half's first colour is pixel (320, 0) and column 640,
  // marked white where all else is black, is copied nowhere.
  std::vector<std::uint8_t> bytes(3 * 641 * 2, 0);
  for (int row = 0; row < 2; ++row) std::memset(&bytes[3 * (641 * row + 640)], 255, 3);
  bytes[3 * 320] = 51;
  std::vector<float> left(4 * 320 * 2, kCanary), right(4 * 320 * 2, kCanary);
  ASSERT_TRUE(fillStereoColours(FrameBytes{bytes.data(), 641, 2, 3}, left.data(), right.data()));
  EXPECT_EQ(right[0], 0.20000002f);
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(left[i], i % 4 == 3 ? kCanary : 0.0f) << "left " << i;
    if (i != 0) {
      ASSERT_EQ(right[i], i % 4 == 3 ? kCanary : 0.0f) << "right " << i;
    }
  }
}

TEST(StereoFill, OneArrayPassedTwiceEndsWithTheRightHalf) {
  const TestFrame frame(10, 2, 3);
  std::vector<float> both(4 * 5 * 2, kCanary);
  ASSERT_TRUE(fillStereoColours(frame.view, both.data(), both.data()));
  for (int i = 0; i < 10; ++i) {
    const int s = (i / 5) * 30 + 3 * (5 + i % 5);
    EXPECT_EQ(both[4 * i], expectedColour(frame.bytes[s])) << "colour " << i;
  }
}

TEST(StereoFill, RefusesWidthOneGreyAndMissingFrames) {
  const TestFrame narrow(1, 4, 3);
  const TestFrame grey(8, 2, 1);
  const FrameBytes missing{nullptr, 8, 2, 3};
  std::vector<float> left(kSlack, kCanary), right(kSlack, kCanary);
  EXPECT_FALSE(fillStereoColours(narrow.view, left.data(), right.data()));
  EXPECT_FALSE(fillStereoColours(grey.view, left.data(), right.data()));
  EXPECT_FALSE(fillStereoColours(missing, left.data(), right.data()));
  expectSameFloats(left, std::vector<float>(kSlack, kCanary));
  expectSameFloats(right, std::vector<float>(kSlack, kCanary));
}

// Every spread path this processor runs against the portable one, bit for
// bit, over row widths around each path's loop bounds and colour arrays at
// every float offset from a 32-byte boundary. Each alpha float starts as a
// NaN with a payload of its own: a path that rewrote alpha through float
// arithmetic, or from the wrong colour, would change those bits.
class SpreadPaths : public testing::TestWithParam<SpreadPath> {};

std::uint32_t bitsOf(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

float alphaCanary(std::size_t colour) {
  const std::uint32_t bits = 0x7fc00000u | static_cast<std::uint32_t>(colour * 2654435761u >> 10);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A colour array with room before it for an offset of `floats` from a
// 32-byte boundary: canaries everywhere, alpha slots marked per colour.
struct CanaryColours {
  std::vector<float> storage;
  float* boundary;  // the 32-byte boundary
  float* colours;   // `floats` after it
  std::size_t size;

  CanaryColours(std::size_t count, std::size_t floats) : storage(count + 16 + kSlack, kCanary), size(count) {
    void* base = storage.data();
    std::size_t room = storage.size() * sizeof(float);
    boundary = static_cast<float*>(std::align(32, sizeof(float), base, room));
    colours = boundary + floats;
    for (std::size_t i = 3; i < count; i += 4) colours[i] = alphaCanary(i / 4);
  }
  // From the boundary to kSlack floats past the colours.
  std::vector<std::uint32_t> bits() const {
    std::vector<std::uint32_t> out;
    for (const float* v = boundary; v < colours + size + kSlack; ++v) out.push_back(bitsOf(*v));
    return out;
  }
};

const SpreadPath& portablePath() { return spreadPaths().front(); }

TEST_P(SpreadPaths, FillsBitForBitAsThePortablePathAlphaKeepsItsBits) {
  ASSERT_STREQ(portablePath().name, "portable");
  for (int width = 1; width <= 41; ++width) {
    for (const int destWidth : {width, width + 3, width > 2 ? width - 2 : width}) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(testing::Message() << "width " << width << ", rows of " << destWidth << ", offset " << offset
                                        << " floats");
        const TestFrame frame(width, 3, 3);
        const std::size_t count = fillSize(frame.view, destWidth) - kSlack;
        CanaryColours expected(count, offset), actual(count, offset);
        ASSERT_TRUE(fillColours(frame.view, destWidth, expected.colours, portablePath()));
        ASSERT_TRUE(fillColours(frame.view, destWidth, actual.colours, GetParam()));
        ASSERT_EQ(actual.bits(), expected.bits());
        for (std::size_t i = 3; i < count; i += 4) {
          ASSERT_EQ(bitsOf(actual.colours[i]), bitsOf(alphaCanary(i / 4))) << "alpha " << i / 4;
        }
      }
    }
  }
}

TEST_P(SpreadPaths, StereoFillsBitForBitAsThePortablePath) {
  for (int width = 2; width <= 43; ++width) {
    for (std::size_t offset = 0; offset < 8; offset += 3) {
      SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << offset);
      const TestFrame frame(width, 2, 3);
      const std::size_t count = 4 * static_cast<std::size_t>(2) * (width / 2);
      CanaryColours expectedLeft(count, offset), expectedRight(count, offset);
      CanaryColours left(count, offset), right(count, offset);
      ASSERT_TRUE(fillStereoColours(frame.view, expectedLeft.colours, expectedRight.colours, portablePath()));
      ASSERT_TRUE(fillStereoColours(frame.view, left.colours, right.colours, GetParam()));
      ASSERT_EQ(left.bits(), expectedLeft.bits());
      ASSERT_EQ(right.bits(), expectedRight.bits());
    }
  }
}

TEST_P(SpreadPaths, AllByteValuesAtEveryLanePosition) {
  // Each byte value in red, green and blue of pixels at every position of a
  // vector group: a lane mix-up or a wrong shuffle shows as a wrong value.
  std::vector<std::uint8_t> bytes(3 * 256 * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 3 + 85 * (i % 3));
  const FrameBytes frame{bytes.data(), 256 * 3, 1, 3};
  CanaryColours colours(4 * 256 * 3, 0);
  ASSERT_TRUE(fillColours(frame, 256 * 3, colours.colours, GetParam()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(colours.colours[4 * (i / 3) + i % 3], expectedColour(bytes[i])) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(OfThisProcessor, SpreadPaths,
                         testing::ValuesIn(std::vector<SpreadPath>(spreadPaths().begin(), spreadPaths().end())),
                         [](const testing::TestParamInfo<SpreadPath>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(SpreadPaths, TheFillsUseTheFastestPath) { EXPECT_EQ(&fastestSpreadPath(), &spreadPaths().back()); }

}  // namespace
}  // namespace tobrel::readout
