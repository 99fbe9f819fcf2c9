// The TOBREL_VIRTUAL_CAMERAS syntax.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "capture/element_files.h"
#include "capture/gstreamer_runtime.h"
#include "capture/mode_list.h"
#include "capture/virtual_cameras.h"
#include "tests/support/fifo.h"
#include "tests/support/virtual_camera.h"

namespace capture {
namespace {

// One string carries both cameras: ';' parts the entries, '|' the three fields and ',' the modes.
// The first entry is padded with blanks, so its expected name and source show that blanks around a
// field are dropped while the one inside the source stays.
TEST(VirtualCameraSyntax, WellFormedEntriesInOrder) {
  const auto specs = parseVirtualCameras(
      " Front | videotestsrc pattern=white | 640x480@30, 320x240@15 ;Back|filesrc location=a.mp4 ! decodebin|"
      "160x120");
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].name, "Front");
  EXPECT_EQ(specs[0].source, "videotestsrc pattern=white");
  const std::vector<VideoMode> front = {{640, 480, 30}, {320, 240, 15}};
  EXPECT_EQ(specs[0].modes, front);
  EXPECT_EQ(specs[1].source, "filesrc location=a.mp4 ! decodebin");
  // "160x120" has no '@' part, which is legal and gives a rate of 0. An '@' with nothing after it
  // is malformed, as the next test shows.
  const std::vector<VideoMode> back = {{160, 120, 0}};
  EXPECT_EQ(specs[1].modes, back);
}

TEST(VirtualCameraSyntax, MalformedEntriesAreSkippedAndTheOthersKept) {
  // One bad mode discards its whole entry: "640x480@30," starts with a good mode and is still
  // skipped. The rate of twenty nines does not fit in 64 bits, so it must be refused as an
  // overflow, not wrapped into a small number.
  const char* malformed[] = {
      "NoFields",
      "Two|videotestsrc",
      "Four|videotestsrc|640x480@30|extra",
      "|videotestsrc|640x480@30",  // empty name
      "Empty| |640x480@30",        // empty source
      "NoModes|videotestsrc|",
      "BadMode|videotestsrc|640480@30",
      "BadMode|videotestsrc|640x480@",
      "BadMode|videotestsrc|640x480@30,",
      "BadMode|videotestsrc|-640x480@30",
      "BadMode|videotestsrc|0x480@30",
      "BadMode|videotestsrc|640x480@30.5",
      "BadMode|videotestsrc|99999x480@30",
      "BadMode|videotestsrc|640x480@1001",
      "BadMode|videotestsrc|640x480@99999999999999999999",
      "BadMode|videotestsrc|axb@c",
  };
  for (const char* entry : malformed) {
    SCOPED_TRACE(entry);
    // The bad entry sits between two good ones, so a parser that stops at the first fault loses B.
    // The trailing ";;" adds empty entries, which must not count as cameras.
    const std::string text = std::string("A|videotestsrc|8x8@1;") + entry + ";B|videotestsrc|16x16@2;;";
    const auto specs = parseVirtualCameras(text);
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].name, "A");
    EXPECT_EQ(specs[1].name, "B");
  }
  EXPECT_TRUE(parseVirtualCameras("").empty());
  EXPECT_TRUE(parseVirtualCameras(";;;").empty());
}

class VirtualCameraDevice : public testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so no device is made without
  // GStreamer.
  void SetUp() override { ASSERT_TRUE(ensureGStreamer()); }
};

TEST_F(VirtualCameraDevice, ListsItsModesInTheOrderWritten) {
  const auto specs = parseVirtualCameras("Cam|videotestsrc|640x480@30,320x240@15,640x480@30");
  ASSERT_EQ(specs.size(), 1u);
  GstPtr<GstDevice> device = makeVirtualCamera(specs[0]);
  ASSERT_TRUE(device);
  // GStreamer hands the caller its own copy of the name, and a reference to the caps below; GstPtr
  // releases both.
  GstPtr<gchar> name(gst_device_get_display_name(device.get()));
  EXPECT_STREQ(name.get(), "Cam");
  EXPECT_TRUE(gst_device_has_classes(device.get(), "Video/Source"));
  GstPtr<GstCaps> caps(gst_device_get_caps(device.get()));
  // Mode 0 is the last one written; equal modes are not merged.
  const auto modes = listModes(caps.get());
  const std::vector<VideoMode> expected = {{640, 480, 30}, {320, 240, 15}, {640, 480, 30}};
  ASSERT_EQ(modes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(modes[i].info, expected[i]);
  // The new element comes with a floating reference. Sinking it makes this pointer the owner, so
  // the element is released at the end of the test.
  GstPtr<GstElement> element = sinkFloating(gst_device_create_element(device.get(), nullptr));
  EXPECT_TRUE(element);
}

// Refused at listing, and silently: GLib would print a warning for a
// value out of range and make the element all the same.
TEST_F(VirtualCameraDevice, SourcesThatCannotWorkAreRefusedWithoutAWord) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  const tobrel::test::RawFramesFile clip({tobrel::test::gradientFrame(4, 4)});
  const std::string path = platform::launchPath(clip.path());
  const std::string uri = "file://" + std::string(path.starts_with('/') ? "" : "/") + path;
  const std::string sources[] = {
      "uridecodebin uri=" + uri + " source::num-buffers=-5",
      "nosuchelement",
      "videotestsrc ! fakesink",
      "videotestsrc !",
      "videotestsrc nosuchproperty=1",
      "videotestsrc ! jpegenc quality=101 ! jpegdec",
      "filesrc location=/nonexistent/tobrel.mp4 ! decodebin",
      "uridecodebin uri=file:///nonexistent/tobrel.mp4",
      "filesrc location=" + folder + " ! decodebin",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(makeVirtualCamera(VirtualCameraSpec{"Bad", source, {{8, 8, 1}}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// Sources whose pads appear once the stream is seen (demuxers, decodebin)
// and files that exist are cameras.
TEST_F(VirtualCameraDevice, ClipSourcesAreAccepted) {
  const tobrel::test::RawFramesFile file({tobrel::test::gradientFrame(4, 4)});
  const std::string path = platform::launchPath(file.path());
  // file:///C:/... for a Windows path, file:///tmp/... for a POSIX one.
  const std::string uri = "file://" + std::string(path.starts_with('/') ? "" : "/") + path;
  // Quality 100 is accepted here and 101 is refused in the test above, which pins the upper end of
  // the property's range.
  const std::string sources[] = {
      "filesrc location=" + path + " ! decodebin",
      "filesrc location=" + path + " ! qtdemux ! decodebin",
      "uridecodebin uri=" + uri,
      "videotestsrc ! jpegenc quality=100 ! jpegdec",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    // The mode is the same 8x8 at 1 as in the refusal test, so the source text alone decides the
    // result.
    EXPECT_TRUE(makeVirtualCamera(VirtualCameraSpec{"Clip", source, {{8, 8, 1}}}));
  }
}

// A numbered sequence's pattern is formatted with one int: anything else
// would make the element read arguments it never passes.
TEST(FilePattern, NamesTheFileOfAnIndexOrRefusesThePattern) {
  const struct {
    const char* pattern;
    int index;
    std::optional<std::string> file;
  } cases[] = {
      {"shot-%d.png", 7, "shot-7.png"},
      {"shot-%05d.png", 42, "shot-00042.png"},
      {"%-3i|%x|", 11, std::nullopt},  // two conversions
      {"%-3i|", 11, "11 |"},
      {"%X%%.png", 255, "FF%.png"},
      {"100%%", 3, "100%"},
      {"still.png", 3, "still.png"},
      {"%.3o", 8, "010"},
      {"%s.png", 0, std::nullopt},
      {"%n", 0, std::nullopt},
      {"%ld", 0, std::nullopt},
      {"%*d", 0, std::nullopt},
      {"%9999d", 0, std::nullopt},
      {"%.9999d", 0, std::nullopt},
      {"end%", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(fileOfPattern(c.pattern, c.index), c.file);
  }
}

// Every element that would open a FIFO is refused at listing: opening one
// blocks (a reader until a writer comes, a writer until a reader does), on
// the streaming thread that the host's grab or stop waits for.
TEST_F(VirtualCameraDevice, SourcesOpeningAFifoAreRefused) {
  TOBREL_NEEDS_FIFOS();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tobrel-fifo-sources-" + std::to_string(platform::processId()));
  fs::create_directories(dir);
  // A sequence of two files, then a FIFO where the third would be.
  for (const char* name : {"0.png", "1.png"}) std::ofstream(dir / name) << "not read";
  const tobrel::test::Fifo fifo((dir / "2.png").string());
  ASSERT_TRUE(fifo.made());
  const std::string sources[] = {
      "filesrc location=" + fifo.path() + " ! pngdec ! imagefreeze",
      "multifilesrc location=" + fifo.path() + " ! pngdec ! imagefreeze",
      "multifilesrc location=" + (dir / "%d.png").string() + " ! pngdec ! imagefreeze",
      "multifilesrc location=" + (dir / "%d.png").string() + " start-index=2 ! pngdec ! imagefreeze",
      "uridecodebin uri=file://" + fifo.path(),
      "uridecodebin uri=multifile://" + (dir / "%25d.png").string(),
      "videotestsrc ! tee name=t ! queue ! filesink location=" + fifo.path() + " t. ! queue",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(makeVirtualCamera(VirtualCameraSpec{"Fifo", source, {{8, 8, 1}}}));
  }
  // The same sequence ending before the FIFO is a camera.
  const std::string sequence =
      "multifilesrc location=" + (dir / "%d.png").string() + " stop-index=1 ! pngdec ! imagefreeze";
  EXPECT_TRUE(makeVirtualCamera(VirtualCameraSpec{"Sequence", sequence, {{8, 8, 1}}}));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace capture
