// Property values in launch descriptions: read as GStreamer's parser reads
// them, and refused before the parser would print a warning and go on.
#include <gtest/gtest.h>

#include "capture/gstreamer_runtime.h"
#include "capture/launch_properties.h"

namespace capture {
namespace {

void PrintTo(const LaunchProperty& p, std::ostream* out) { *out << p.factory << " " << p.key << "=" << p.value; }

// Compares text with what is read from it, without starting GStreamer in this test. Properties
// come back in the order written, each with the element it belongs to.
TEST(LaunchProperties, AreReadPerElementAsTheParserReadsThem) {
  struct Case {
    const char* description;
    std::vector<LaunchProperty> expected;
  };
  const Case cases[] = {
      {"videotestsrc", {}},
      {"videotestsrc pattern=white is-live=true",
       {{"videotestsrc", "pattern", "white"}, {"videotestsrc", "is-live", "true"}}},
      {"filesrc location=\"/tmp/a clip.mp4\" ! decodebin", {{"filesrc", "location", "/tmp/a clip.mp4"}}},
      {"filesrc location='/tmp/it''s' ! decodebin", {{"filesrc", "location", "/tmp/it''s"}}},
      {"filesrc location=/tmp/a\\ b.mp4 ! decodebin", {{"filesrc", "location", "/tmp/a b.mp4"}}},
      {"videotestsrc pattern = ball", {{"videotestsrc", "pattern", "ball"}}},
      // Caps between links are no element's properties.
      {"videotestsrc ! video/x-raw,width=8,height=8 ! videoflip method=clockwise",
       {{"videoflip", "method", "clockwise"}}},
      {"videotestsrc!identity sleep-time=5", {{"identity", "sleep-time", "5"}}},
      // References, URIs, bins and child properties are not the element's.
      {"tee name=t t. ! queue max-size-buffers=2", {{"tee", "name", "t"}, {"queue", "max-size-buffers", "2"}}},
      {"file:///tmp/a.mp4 foo=1", {}},
      {"( videotestsrc num-buffers=3 )", {{"videotestsrc", "num-buffers", "3"}}},
      {"x264enc encoder::threads=2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(launchProperties(c.description), c.expected);
  }
}

TEST(LaunchProperties, ChildPropertiesStayWithTheirElement) {
  const auto elements = launchElements("uridecodebin uri=file:///a.mp4 source::num-buffers=5 ! videoscale name=s");
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].factory, "uridecodebin");
  ASSERT_EQ(elements[0].assignments.size(), 2u);
  EXPECT_EQ(elements[0].assignments[1].key, "source::num-buffers");
  EXPECT_EQ(elements[0].assignments[1].value, "5");
  EXPECT_EQ(elements[1].factory, "videoscale");
}

// The permitted ranges belong to the installed elements' properties, so GStreamer has to be
// running before a value can be judged.
class LaunchPropertyRange : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensureGStreamer()); }
};

TEST_F(LaunchPropertyRange, ValuesOutsideTheRangeAreNamedAndNothingIsPrinted) {
  const char* refused[] = {
      "videotestsrc ! jpegenc quality=101",
      "videotestsrc ! identity drop-probability=2",
      "videotestsrc ! videoscale envelope=3 sharpness=0.1",
      "videotestsrc ! videoscale ! videobox left=-2 alpha=3.5",
      "videotestsrc ! queue max-size-buffers=2 ! identity sleep-time=1 ! jpegenc quality=-1",
      // Children: one made with its parent, one the parent makes from its URI.
      "playbin playsink::volume=20",
      "uridecodebin uri=file:///tmp/tobrel-clip.mp4 source::num-buffers=-5",
  };
  for (const char* description : refused) {
    SCOPED_TRACE(description);
    testing::internal::CaptureStderr();
    const std::string why = rejectedProperty(description);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(why, "");
  }
}

TEST_F(LaunchPropertyRange, ValuesInRangeAndWhatTheParserJudgesArePassed) {
  const char* passed[] = {
      "videotestsrc ! jpegenc quality=100 ! identity drop-probability=1",
      "videotestsrc pattern=white foreground-color=0xff336699",
      "filesrc location=\"/tmp/a clip.mp4\" ! decodebin",
      "videotestsrc ! video/x-raw,width=99999 ! identity",  // caps are the parser's
      "nosuchelement markers=9",                            // so are unknown elements,
      "videotestsrc nosuchproperty=9",                      // unknown properties
      "videotestsrc pattern=nosuchpattern",                 // and unreadable values
      "uridecodebin uri=file:///tmp/tobrel-clip.mp4 source::num-buffers=5",
      "playbin playsink::volume=2",
      "x264enc encoder::threads=2",  // a child that only appears once the pipeline runs
  };
  for (const char* description : passed) {
    SCOPED_TRACE(description);
    EXPECT_EQ(rejectedProperty(description), "");
  }
}

}  // namespace
}  // namespace capture
