// Modes from device caps: expansion, order, rates and sizes.
#include <gtest/gtest.h>

#include "capture/gstreamer_runtime.h"
#include "capture/mode_list.h"

namespace capture {
namespace {

TEST(RateFromFraction, TruncatesTowardZero) {
  struct Case {
    std::int64_t numerator, denominator;
    int rate;
  };
  // The fraction is cut, not rounded: 30000/1001 is 29.97 and gives 29, and 10000000/333333 is
  // just over 30 and gives 30. A zero denominator or a negative rate gives 0 instead of a division
  // error or a negative number.
  const Case cases[] = {{30, 1, 30},
                        {30000, 1001, 29},
                        {15, 1, 15},
                        {10000000, 333333, 30},
                        {10000000, 333667, 29},
                        {10000000, 666666, 15},
                        {1, 2, 0},
                        {0, 1, 0},
                        {30, 0, 0},
                        {-30, 1, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(rateFromFraction(c.numerator, c.denominator), c.rate) << c.numerator << "/" << c.denominator;
  }
}

class ModeList : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensureGStreamer()); }

  // The parsed caps are released at return, so the modes must hold caps of their own. EXPECT is
  // used because ASSERT cannot stand in a function that returns a value.
  static std::vector<Mode> modesOf(const char* text) {
    GstPtr<GstCaps> caps(gst_caps_from_string(text));
    EXPECT_TRUE(caps) << text;
    return listModes(caps.get());
  }
  // Leaves out the caps so that whole lists compare by size and rate.
  static std::vector<VideoMode> infoOf(const std::vector<Mode>& modes) {
    std::vector<VideoMode> info;
    for (const Mode& mode : modes) info.push_back(mode.info);
    return info;
  }
};

// The order is reversed: the 640x480 at 15 written last becomes index 0, and the first structure
// ends up at index 2.
TEST_F(ModeList, LastCapabilityIsModeZero) {
  const auto modes = modesOf(
      "video/x-raw,width=640,height=480,framerate=30/1; video/x-raw,width=320,height=240,framerate=30/1;"
      "video/x-raw,width=640,height=480,framerate=15/1");
  const std::vector<VideoMode> expected = {{640, 480, 15}, {320, 240, 30}, {640, 480, 30}};
  EXPECT_EQ(infoOf(modes), expected);
}

TEST_F(ModeList, ListsExpandInPlaceAndEveryFormatCounts) {
  // The first structure expands to four modes before the JPEG one; equal
  // sizes and rates in different formats stay separate.
  const auto modes = modesOf(
      "video/x-raw,format={YUY2,NV12},width=640,height=480,framerate={30/1,15/1};"
      "image/jpeg,width=1280,height=720,framerate=30000/1001");
  // Two formats times two rates make four modes, plus the JPEG one. It is an ASSERT because the
  // lines below index up to 4.
  ASSERT_EQ(modes.size(), 5u);
  EXPECT_EQ(modes[0].info, (VideoMode{1280, 720, 29}));
  EXPECT_STREQ(gst_structure_get_name(gst_caps_get_structure(modes[0].caps.get(), 0)), "image/jpeg");
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(modes[i].info.width, 640);
  // Counts the modes at 30 without fixing their order among the four: two formats at 30 and two at
  // 15.
  int rate30 = 0;
  for (std::size_t i = 1; i < 5; ++i) rate30 += modes[i].info.rate == 30;
  EXPECT_EQ(rate30, 2);
}

TEST_F(ModeList, EqualCapabilitiesStayTwoModes) {
  const auto modes = modesOf(
      "video/x-raw,width=320,height=240,framerate=30/1;"
      "video/x-raw,format=GRAY8,width=320,height=240,framerate=30/1");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].info, modes[1].info);
}

// Each range counts as its upper end, so [16,1920] by [16,1080] at up to 60/1 is a single mode
// 1920x1080 at 60. It sits at index 1 because the later structure comes first.
TEST_F(ModeList, RangesCountWithTheirMaximumAndAMissingRateIsZero) {
  const auto modes =
      modesOf("video/x-raw,width=[16,1920],height=[16,1080],framerate=[1/1,60/1]; video/x-raw,width=800,height=600");
  const std::vector<VideoMode> expected = {{800, 600, 0}, {1920, 1080, 60}};
  EXPECT_EQ(infoOf(modes), expected);
  // The caps asked of the device are fixed at those values.
  const GstStructure* s = gst_caps_get_structure(modes[1].caps.get(), 0);
  int width = 0, num = 0, den = 0;
  EXPECT_TRUE(gst_structure_get_int(s, "width", &width));
  EXPECT_EQ(width, 1920);
  EXPECT_TRUE(gst_structure_get_fraction(s, "framerate", &num, &den));
  EXPECT_EQ(num, 60);
  EXPECT_TRUE(gst_caps_is_fixed(modes[0].caps.get()));
}

// A list left in the caps would keep them from being fixed, so colorimetry is removed rather than
// expanded into two modes. Fields with a single value stay.
TEST_F(ModeList, ListsOfOtherFieldsMakeNoModesOfTheirOwn) {
  const auto modes = modesOf(
      "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1,colorimetry={bt601,bt709},"
      "pixel-aspect-ratio=1/1");
  ASSERT_EQ(modes.size(), 1u);
  const GstStructure* s = gst_caps_get_structure(modes[0].caps.get(), 0);
  EXPECT_FALSE(gst_structure_has_field(s, "colorimetry"));
  EXPECT_TRUE(gst_structure_has_field(s, "pixel-aspect-ratio"));
  EXPECT_STREQ(gst_structure_get_string(s, "format"), "YUY2");
}

// Audio, a zero width, null caps and ANY caps, which hold no structures, all give an empty list
// rather than a failure.
TEST_F(ModeList, StructuresWithoutASizeAreNoModes) {
  EXPECT_TRUE(modesOf("audio/x-raw,rate=44100; video/x-raw,width=0,height=10").empty());
  EXPECT_TRUE(listModes(nullptr).empty());
  GstPtr<GstCaps> any(gst_caps_new_any());
  EXPECT_TRUE(listModes(any.get()).empty());
}

}  // namespace
}  // namespace capture
