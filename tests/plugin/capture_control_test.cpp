// The capture-control exports, called as a host calls them, against
// virtual cameras, with the plug-in's state in view.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture_engine.h"
#include "capture/device_list.h"
#include "capture/gstreamer_runtime.h"
#include "plugin/UnityTobrel.h"
#include "plugin/plugin_state.h"
#include "tests/support/fifo.h"
#include "tests/support/recorded_media.h"
#include "tests/support/virtual_camera.h"

namespace {

using namespace tobrel::test;
using tobrel::FrameView;
using tobrel::pluginState;
using tobrel::test::ClipFormat;
using tobrel::test::RecordedClip;

constexpr const char* kWhite = "videotestsrc pattern=white";

// Empties the list of virtual cameras first, so that only attached ones are counted. That list
// stays empty afterwards, which is why a test asks this before it opens its session. If GStreamer
// or the monitor will not start, the answer is no camera.
bool systemCamerasPresent() {
  if (!capture::ensureGStreamer()) return false;
  capture::DeviceMonitor monitor;
  setVirtualCameras("");
  return monitor.start() && !capture::enumerateDevices(monitor).empty();
}

// A copy of the current frame buffer, or an empty one.
struct FrameCopy {
  std::vector<std::uint8_t> bytes;
  int width = 0, height = 0, bytesPerPixel = 0;
};
// The bytes are copied inside the callback, the only place where the view is used. Without a frame
// the callback does not run and the copy keeps its zeros.
FrameCopy currentFrame() {
  FrameCopy copy;
  pluginState().frames.read([&](const FrameView& frame) {
    copy.width = frame.width;
    copy.height = frame.height;
    copy.bytesPerPixel = frame.bytesPerPixel;
    copy.bytes.assign(frame.bytes, frame.bytes + std::size_t(frame.width) * frame.height * frame.bytesPerPixel);
  });
  return copy;
}
// read itself reports whether there was a frame, so the callback has nothing to do.
bool hasFrame() {
  return pluginState().frames.read([](const FrameView&) {});
}
// An empty copy gives false, or a missing frame would pass as an even one.
bool allBytesAre(const FrameCopy& frame, int value) {
  if (frame.bytes.empty()) return false;
  for (const std::uint8_t byte : frame.bytes)
    if (byte != value) return false;
  return true;
}

// ---- Lifecycle ----

TEST(Lifecycle, WithoutACameraInitFails) {
  if (systemCamerasPresent()) GTEST_SKIP() << "a system camera is attached";
  PluginSession session("");
  EXPECT_FALSE(session.initialised());
  // A failed init leaves no engine behind, and without an engine the device count is -1, not 0.
  EXPECT_FALSE(pluginState().engine);
  EXPECT_EQ(nrOfDevices(), -1);
}

TEST(Lifecycle, MalformedVirtualCamerasAloneAreNoCamera) {
  if (systemCamerasPresent()) GTEST_SKIP() << "a system camera is attached";
  // Three entries: one field, two fields, and all three fields but with an element GStreamer does
  // not know.
  PluginSession session("broken;also|broken;Bad|nosuchelement|8x8@30");
  EXPECT_FALSE(session.initialised());
}

TEST(Lifecycle, InitReleaseInit) {
  setVirtualCameras(virtualCamera("Cam", kWhite, "8x8@30"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(init());
    EXPECT_EQ(nrOfDevices(), 1);
    int size[2] = {0, 0};
    EXPECT_TRUE(connectToDevice(0, size));
    EXPECT_TRUE(startVideoStream(1));
    EXPECT_TRUE(waitUntil(hasFrame));
    release();
    EXPECT_FALSE(pluginState().engine);
    EXPECT_FALSE(pluginState().frames.streaming());
    EXPECT_FALSE(hasFrame());
    // Release clears the pixel format but, as the next check shows, not the size.
    EXPECT_EQ(pluginState().frames.shape().bytesPerPixel, 0);
    EXPECT_EQ(pluginState().frames.shape().width, 8);  // the size of the last mode stays
  }
}

TEST(Lifecycle, InitAgainReplacesTheEngine) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.initialised());
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(0));
  // Init is called here with the first stream still running. Afterwards 0 modes means an engine
  // without a device; no engine would give -1.
  ASSERT_TRUE(init());
  // The old engine, its device and its stream are gone; the new one is
  // started and not connected.
  EXPECT_EQ(nrOfSupportedModes(), 0);
  EXPECT_EQ(nrOfDevices(), 1);
}

TEST(Lifecycle, ReleaseWhileStreamingStopsBeforeFreeing) {
  PluginSession session(virtualCamera("Cam", kWhite, "64x48@30"));
  ASSERT_TRUE(session.initialised());
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  release();  // frames keep arriving up to here; none may land afterwards
  EXPECT_FALSE(hasFrame());
  EXPECT_FALSE(pluginState().frames.streaming());
  EXPECT_EQ(pluginState().frames.shape().width, 64);
  EXPECT_EQ(pluginState().frames.shape().height, 48);
}

TEST(Lifecycle, ReleaseGivesBackTheGrabbedImage) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(grabImage(1));
  ASSERT_TRUE(pluginState().frames.grabbedImage());
  release();
  EXPECT_FALSE(pluginState().frames.grabbedImage());
}

// The outputs are filled with marks, 'z' and 7, so that a failing call that writes to them is
// noticed. The counts answer -1 here, while an engine without a device has 0 modes. Stop and
// release must also be harmless when there is nothing to stop or release.
TEST(Lifecycle, CallsWithoutAnEngineFailAndTouchNothing) {
  // Clears whatever engine is left, so the calls below start without one.
  release();
  char text[256];
  std::memset(text, 'z', sizeof text);
  int numbers[3] = {7, 7, 7};
  EXPECT_EQ(nrOfDevices(), -1);
  EXPECT_EQ(nrOfSupportedModes(), -1);
  EXPECT_FALSE(getDeviceInfo(0, text));
  EXPECT_FALSE(connectToDevice(0, numbers));
  EXPECT_FALSE(getModeInfo(0, text));
  EXPECT_FALSE(getModeData(0, numbers));
  EXPECT_FALSE(setMode(0, numbers));
  EXPECT_FALSE(disconnectFromDevice());
  EXPECT_FALSE(grabImage(1));
  EXPECT_FALSE(startVideoStream(1));
  stopVideoStream();
  release();
  EXPECT_EQ(text[0], 'z');
  EXPECT_EQ(numbers[0], 7);
  EXPECT_EQ(numbers[2], 7);
  EXPECT_FALSE(pluginState().frames.streaming());
}

// ---- Devices and modes ----

TEST(Devices, TheLastEnumeratedIsIndexZero) {
  // Indexes run against the listing order: of A, B the host sees B as 0 and A as 1.
  PluginSession session(
      joinCameras({virtualCamera("Camera A", kWhite, "8x8@30"), virtualCamera("Camera B", kWhite, "8x8@30")}));
  ASSERT_TRUE(session.initialised());
  ASSERT_EQ(nrOfDevices(), 2);
  char name[256];
  ASSERT_TRUE(getDeviceInfo(0, name));
  EXPECT_STREQ(name, "Camera B");
  ASSERT_TRUE(getDeviceInfo(1, name));
  EXPECT_STREQ(name, "Camera A");
  for (const int index : {-1, 2}) {
    std::memset(name, 'z', sizeof name);
    EXPECT_FALSE(getDeviceInfo(index, name));
    EXPECT_EQ(name[0], 'z');
  }
  EXPECT_FALSE(getDeviceInfo(0, nullptr));
}

TEST(Devices, ALongNameIsCutTo255Bytes) {
  PluginSession session(virtualCamera(std::string(300, 'n'), kWhite, "8x8@30"));
  ASSERT_TRUE(session.initialised());
  // Larger than the 256 bytes a host provides, so writing a little too far lands in this array,
  // where the mark at index 256 reveals it.
  char name[300];
  std::memset(name, 'z', sizeof name);
  ASSERT_TRUE(getDeviceInfo(0, name));
  // 255 bytes of the 300 are kept, and the 256th holds the terminating zero.
  EXPECT_EQ(std::strlen(name), 255u);
  EXPECT_EQ(name[256], 'z');  // nothing written past the host's 256 bytes
}

// Unlike the queries, which merely refuse a bad index, a connect with one destroys the engine. The
// size stays unwritten, and the host has to call init before it can go on.
TEST(Devices, ConnectingOutOfRangeTearsTheEngineDown) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.initialised());
  int size[2] = {5, 5};
  EXPECT_FALSE(connectToDevice(1, size));
  EXPECT_EQ(size[0], 5);
  EXPECT_FALSE(pluginState().engine);
  EXPECT_EQ(nrOfDevices(), -1);
  EXPECT_TRUE(init());  // the host starts again
}

// The listing is reversed for the host: of the three modes 64x48@15 comes last and so becomes mode
// 0, which a connect selects.
TEST(Modes, ConnectSelectsTheLastListedModeAndListsAllInReverse) {
  PluginSession session(virtualCamera("Cam", kWhite, "64x48@30,32x24@30,64x48@15"));
  ASSERT_TRUE(session.connect());
  EXPECT_EQ(session.width(), 64);
  EXPECT_EQ(session.height(), 48);
  EXPECT_EQ(pluginState().frames.shape().width, 64);
  EXPECT_EQ(pluginState().frames.shape().height, 48);
  ASSERT_EQ(nrOfSupportedModes(), 3);

  const char* texts[] = {"64 x 48, 15 Hz", "32 x 24, 30 Hz", "64 x 48, 30 Hz"};
  const int data[][3] = {{64, 48, 15}, {32, 24, 30}, {64, 48, 30}};
  for (int i = 0; i < 3; ++i) {
    char text[256];
    ASSERT_TRUE(getModeInfo(i, text));
    EXPECT_STREQ(text, texts[i]);
    int values[3] = {};
    ASSERT_TRUE(getModeData(i, values));
    EXPECT_EQ(values[0], data[i][0]);
    EXPECT_EQ(values[1], data[i][1]);
    EXPECT_EQ(values[2], data[i][2]);
  }
  char text[256] = "untouched";
  int values[3] = {7, 7, 7};
  // With three modes, 3 and -1 are just outside the range; the outputs must keep what they held.
  EXPECT_FALSE(getModeInfo(3, text));
  EXPECT_FALSE(getModeData(-1, values));
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(values[0], 7);

  int size[2] = {0, 0};
  ASSERT_TRUE(setMode(1, size));
  EXPECT_EQ(size[0], 32);
  EXPECT_EQ(size[1], 24);
  EXPECT_EQ(pluginState().frames.shape().width, 32);
  EXPECT_FALSE(setMode(3, size));
  EXPECT_EQ(pluginState().frames.shape().width, 32);
}

// Whatever ends the device the host streamed from ends its stream
// everywhere the host can look: not streaming, no frame count, no frame to
// read, and the next device grabs at once.
bool streamEndedEverywhere() {
  // Takes one callback for a grabbed image and one for a streamed frame; true would mean that
  // either is there. So this also demands that no grabbed image is left over.
  const bool pixelSource =
      pluginState().frames.readPixelSource([](const capture::CaptureImage&) {}, [](const FrameView&) {});
  return !pluginState().frames.streaming() && tobrelFrameCount() == -1 && tobrelStreamState() == TOBREL_STREAM_NONE &&
         !hasFrame() && !pixelSource;
}

TEST(Devices, ATeardownWhileStreamingEndsTheStream) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  int size[2];
  EXPECT_FALSE(connectToDevice(5, size));  // out of range: the engine goes
  EXPECT_FALSE(pluginState().engine);
  EXPECT_TRUE(streamEndedEverywhere());
  // A late stop, after the engine has gone, must not bring any of the stream's state back.
  stopVideoStream();
  EXPECT_TRUE(streamEndedEverywhere());
}

TEST(Devices, ConnectingAnotherDeviceWhileStreamingEndsTheStream) {
  PluginSession session(joinCameras(
      {virtualCamera("Black", "videotestsrc pattern=black", "8x8@30"), virtualCamera("White", kWhite, "8x8@30")}));
  ASSERT_TRUE(session.connect(0));  // White, listed last
  ASSERT_TRUE(startVideoStream(1));
  // Waits for a counted frame so that there is a count and a buffer to clear when the device
  // changes.
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() > 0; }));
  // No stop comes before this: changing the device must end the stream by itself.
  ASSERT_TRUE(session.connect(1));
  EXPECT_TRUE(streamEndedEverywhere());
  ASSERT_TRUE(grabImage(1));
  // Black gives 0, while a pixel left from the white camera would be 255.
  EXPECT_EQ(pluginState().frames.grabbedImage()->pixelData()[0], 0) << "the grab is the new camera's";
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  EXPECT_TRUE(allBytesAre(currentFrame(), 0));
}

TEST(Modes, WithoutAConnectedDeviceNothingIsReported) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.initialised());
  char text[256] = "untouched";
  int values[3] = {7, 7, 7};
  EXPECT_EQ(nrOfSupportedModes(), 0);
  EXPECT_FALSE(getModeInfo(0, text));
  EXPECT_FALSE(getModeData(0, values));
  EXPECT_FALSE(setMode(0, values));
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(values[0], 7);
  // Disconnecting needs an engine but no connected device: it succeeds here and once more after a
  // connect.
  EXPECT_TRUE(disconnectFromDevice());
  ASSERT_TRUE(session.connect());
  EXPECT_TRUE(disconnectFromDevice());
  EXPECT_EQ(nrOfSupportedModes(), 0);
}

TEST(Modes, ConnectingAnotherDeviceReplacesTheModes) {
  PluginSession session(
      joinCameras({virtualCamera("A", kWhite, "16x16@30,8x8@30"), virtualCamera("B", kWhite, "32x32@30")}));
  // B is listed last and so is device 0, with one mode; device 1 is A, whose last mode, 8x8, is
  // selected.
  ASSERT_TRUE(session.connect(0));
  EXPECT_EQ(nrOfSupportedModes(), 1);
  ASSERT_TRUE(session.connect(1));
  EXPECT_EQ(nrOfSupportedModes(), 2);
  EXPECT_EQ(session.width(), 8);
}

TEST(Modes, ANewFrameSizeFreesTheFrameBuffer) {
  PluginSession session(
      joinCameras({virtualCamera("Big", kWhite, "64x48@30"), virtualCamera("Small", kWhite, "32x24@30")}));
  ASSERT_TRUE(session.connect(0));  // Small
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  int size[2];
  // Mode 0 is the camera's one valid mode, so the refusal comes from the running stream and not
  // from the index.
  EXPECT_FALSE(setMode(0, size));  // refused while the stream runs
  EXPECT_TRUE(hasFrame());

  // Connecting another camera ends the stream and applies its size.
  ASSERT_TRUE(session.connect(1));
  EXPECT_FALSE(hasFrame());
  EXPECT_EQ(pluginState().frames.shape().width, 64);
  // The next stream allocates a buffer of the new size.
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  const FrameCopy frame = currentFrame();
  // 9216 bytes, four times the 2304 of the small camera's buffer, which must not be used again.
  EXPECT_EQ(frame.bytes.size(), 64u * 48u * 3u);
  EXPECT_TRUE(allBytesAre(frame, 255));
}

// ---- Frames ----

struct FormatCase {
  const char* name;
  const char* source;
  // Passed to startVideoStream: 0 asks for grey, 1 and 2 both ask for red, green, blue.
  int colour;
  int bytesPerPixel;
  int value;  // every byte
};

// Lets GoogleTest show a case by its name in place of a dump of its bytes. It is found by
// argument-dependent lookup, so it has to stay in the type's namespace.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class StreamedScenes : public testing::TestWithParam<FormatCase> {};

// The width of 30 makes neither row a multiple of 4: 90 bytes in colour, 30 in grey. GStreamer
// pads them to 92 and 32, so the totals of 900 and 300 bytes hold only if the padding is dropped.
TEST_P(StreamedScenes, GiveTheirBytesInTheRequestedFormat) {
  const FormatCase& c = GetParam();
  PluginSession session(virtualCamera("Scene", c.source, "30x10@30"));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(c.colour));
  EXPECT_TRUE(pluginState().frames.streaming());
  ASSERT_TRUE(waitUntil(hasFrame));
  const FrameCopy frame = currentFrame();
  EXPECT_EQ(frame.bytesPerPixel, c.bytesPerPixel);
  EXPECT_EQ(frame.bytes.size(), 30u * 10u * c.bytesPerPixel);
  EXPECT_TRUE(allBytesAre(frame, c.value)) << int(frame.bytes[0]);
  stopVideoStream();
  EXPECT_FALSE(pluginState().frames.streaming());
  EXPECT_FALSE(hasFrame());
}

// Grey comes out one lower than colour for white and neutral, 254 for 255 and 127 for 128, and is
// 0 for black. These are exact results of the conversion, so a change in its rounding or its
// weights can fail here.
INSTANTIATE_TEST_SUITE_P(
    Formats, StreamedScenes,
    testing::Values(
        FormatCase{"WhiteColour", kWhite, 1, 3, 255}, FormatCase{"WhiteColourTwo", kWhite, 2, 3, 255},
        FormatCase{"WhiteGrey", kWhite, 0, 1, 254}, FormatCase{"BlackGrey", "videotestsrc pattern=black", 0, 1, 0},
        FormatCase{"NeutralGrey", "videotestsrc pattern=solid-color foreground-color=0xff808080", 0, 1, 127},
        FormatCase{"NeutralColour", "videotestsrc pattern=solid-color foreground-color=0xff808080", 1, 3, 128}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(Frames, RowsComeTopFirstAsRedGreenBlueWithoutPadding) {
  // Width 6: GStreamer pads each 18-byte RGB row to 20 bytes.
  const RgbFrame picture = gradientFrame(6, 4);
  // The same picture three times, so it does not matter which frame a grab or the stream returns.
  RawFramesFile file({picture, picture, picture});
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());

  ASSERT_TRUE(grabImage(1));
  const auto grabbed = pluginState().frames.grabbedImage();
  ASSERT_TRUE(grabbed);
  // 6 x 4 x 3 = 72 bytes; with padded rows it would be 80.
  ASSERT_EQ(grabbed->byteCount(), picture.bytes.size());
  EXPECT_EQ(std::vector<std::uint8_t>(grabbed->pixelData(), grabbed->pixelData() + grabbed->byteCount()),
            picture.bytes);

  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  const FrameCopy frame = currentFrame();
  EXPECT_EQ(frame.bytes, picture.bytes);
  // Top-left red, and the first pixel of the second row at 3 x width.
  EXPECT_EQ(frame.bytes[0], 0);
  // Blue of the first pixel; with red and blue swapped, byte 0 would hold this 200.
  EXPECT_EQ(frame.bytes[2], 200);
  // Index 19 is the green byte of the second row's first pixel, as that row starts at byte 18.
  // Padded rows would start it at 20.
  EXPECT_EQ(frame.bytes[3 * 6 + 1], 10);
}

TEST(Frames, AnEndingSourceLeavesStreamingSetAndTheLastFrameReadable) {
  RawFramesFile file({gradientFrame(8, 2, 0), gradientFrame(8, 2, 1), gradientFrame(8, 2, 2)});
  PluginSession session(virtualCamera("Short", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(1));
  // The third argument of gradientFrame shows in the first byte, so 2 marks the last of the three
  // frames.
  ASSERT_TRUE(waitUntil([] { return hasFrame() && currentFrame().bytes[0] == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the end has been reported
  // Streaming records that the host started a stream and has not stopped it, not that frames still
  // come. That is why the grab below is refused although the source has ended.
  EXPECT_TRUE(pluginState().frames.streaming());
  EXPECT_EQ(currentFrame().bytes, gradientFrame(8, 2, 2).bytes);
  EXPECT_FALSE(grabImage(1));
  stopVideoStream();
  EXPECT_FALSE(hasFrame());
}

TEST(Frames, OnceTheSourceHasEndedAModeCanBeSelected) {
  RawFramesFile file({gradientFrame(8, 2, 0), gradientFrame(8, 2, 1)});
  // The file's own mode is listed last and becomes mode 0; 16 x 4 is mode 1.
  PluginSession session(virtualCamera("Short", file.source(), "16x4@30," + file.mode()));
  ASSERT_TRUE(session.connect());  // mode 0: the last listed, 8 x 2
  ASSERT_EQ(session.width(), 8);
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  // Accepted once the end has been reported.
  int size[2] = {0, 0};
  // setMode refuses while the source still plays, so it is tried again until the end is known.
  ASSERT_TRUE(waitUntil([&] { return setMode(1, size); }));
  EXPECT_EQ(size[0], 16);
  EXPECT_EQ(size[1], 4);
  EXPECT_TRUE(pluginState().frames.streaming());
  EXPECT_FALSE(hasFrame());  // the new size freed the old frame
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  EXPECT_EQ(currentFrame().bytes.size(), 16u * 4u * 3u);
}

TEST(Frames, DisconnectingWhileStreamingEndsTheStream) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(0));
  ASSERT_TRUE(waitUntil(hasFrame));
  EXPECT_TRUE(disconnectFromDevice());
  EXPECT_TRUE(streamEndedEverywhere());
  // Reconnecting and grabbing proves that no streaming flag survived, as a grab is refused while
  // one is set.
  ASSERT_TRUE(session.connect());
  EXPECT_TRUE(grabImage(1)) << "nothing is left streaming";
}

TEST(Frames, GrabbingIsRefusedWhileStreaming) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(grabImage(1));
  ASSERT_TRUE(startVideoStream(1));
  EXPECT_FALSE(pluginState().frames.grabbedImage());  // the stream released it
  ASSERT_TRUE(waitUntil(hasFrame));
  EXPECT_FALSE(grabImage(1));
  EXPECT_TRUE(pluginState().frames.streaming());
  EXPECT_TRUE(hasFrame());
  stopVideoStream();
  // Format 0 gives 1 byte per pixel and 2 gives 3; a second grab replaces the first.
  EXPECT_TRUE(grabImage(0));
  EXPECT_EQ(pluginState().frames.grabbedImage()->bytesPerPixel(), 1);
  EXPECT_TRUE(grabImage(2));
  EXPECT_EQ(pluginState().frames.grabbedImage()->bytesPerPixel(), 3);
}

TEST(Frames, AFailedGrabLeavesNoGrabbedImage) {
  RawFramesFile file({gradientFrame(4, 4)});
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(grabImage(1));
  ASSERT_TRUE(pluginState().frames.grabbedImage());
  // Takes the source away between two grabs. The failed one also drops the image grabbed before,
  // whereas a stream that fails to start keeps it.
  file.remove();
  EXPECT_FALSE(grabImage(1));
  EXPECT_FALSE(pluginState().frames.grabbedImage());
}

TEST(Frames, RestartingInAnotherFormatReallocatesTheBuffer) {
  PluginSession session(virtualCamera("Cam", kWhite, "16x8@30"));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(0));
  ASSERT_TRUE(waitUntil(hasFrame));
  EXPECT_EQ(currentFrame().bytesPerPixel, 1);
  ASSERT_TRUE(startVideoStream(1));
  // Until a colour frame arrives, the copy may still be grey or empty, so the format itself is
  // waited for.
  ASSERT_TRUE(waitUntil([] { return currentFrame().bytesPerPixel == 3; }));
  const FrameCopy frame = currentFrame();
  EXPECT_EQ(frame.bytes.size(), 16u * 8u * 3u);
  EXPECT_TRUE(allBytesAre(frame, 255));
}

TEST(Frames, StoppingWithoutAStreamDoesNoHarm) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.connect());
  stopVideoStream();
  EXPECT_FALSE(pluginState().frames.streaming());
  EXPECT_FALSE(hasFrame());
  EXPECT_TRUE(grabImage(1));
}

// The scene camera's truth file is opened when its stream starts, on the
// streaming thread that a grab or a stream start waits for: a FIFO there
// (which blocks a writer's open until a reader comes) fails the start
// instead, and stays as it was.
TEST(Frames, ASceneCameraWritingItsTruthIntoAFifoFailsToStart) {
  TOBREL_NEEDS_FIFOS();
  const Fifo fifo(testing::TempDir() + "tobrel-truth-fifo-" + std::to_string(platform::processId()));
  ASSERT_TRUE(fifo.made());
  PluginSession session(virtualCamera("Scene", "tobrelscenesrc truth-file=" + fifo.path(), "64x48@30"));
  ASSERT_TRUE(session.connect());
  EXPECT_FALSE(grabImage(1));
  EXPECT_FALSE(startVideoStream(1));
  EXPECT_FALSE(pluginState().frames.streaming());
  // Still a FIFO, so it was not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo.path()));
}

TEST(Frames, AStreamThatCannotStartChangesNothing) {
  PluginSession session(virtualCamera("Cam", kWhite, "8x8@30"));
  ASSERT_TRUE(session.initialised());
  EXPECT_FALSE(startVideoStream(1));  // no device connected
  EXPECT_FALSE(pluginState().frames.streaming());
}

TEST(Frames, AStreamThatCannotStartKeepsTheGrabbedImage) {
  RawFramesFile file({gradientFrame(4, 4)});
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(grabImage(1));
  // Kept only to compare addresses, never to read through: if the start released the image, this
  // pointer would dangle.
  const capture::CaptureImage* grabbed = pluginState().frames.grabbedImage().get();
  file.remove();  // the source cannot open any more
  EXPECT_FALSE(startVideoStream(1));
  EXPECT_FALSE(pluginState().frames.streaming());
  EXPECT_EQ(pluginState().frames.grabbedImage().get(), grabbed);
}

TEST(Frames, ARestartThatFailsKeepsStreamingAndTheLastFrame) {
#ifdef _WIN32
  GTEST_SKIP() << "the failing restart needs the stream's open file deleted, which Windows refuses";
#endif
  std::vector<RgbFrame> frames;
  // Enough frames that the source is still playing when the restart is tried.
  for (int i = 0; i < 90; ++i) frames.push_back(gradientFrame(4, 4, i));
  RawFramesFile file(frames);
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil(hasFrame));
  file.remove();  // the running stream keeps its open file; a new one cannot open it
  // Asks for grey, so the 3 bytes per pixel found below show that the frame is from the stream
  // before.
  EXPECT_FALSE(startVideoStream(0));
  // The kit has ended the old capture; the plug-in is left with delivery ended.
  EXPECT_TRUE(pluginState().frames.streaming());
  const FrameCopy frame = currentFrame();
  EXPECT_EQ(frame.bytesPerPixel, 3);
  EXPECT_EQ(frame.bytes.size(), 4u * 4u * 3u);
}

// ---- Frame count ----

TEST(FrameCount, CountsTheFramesOfTheLastStartedStream) {
  EXPECT_EQ(tobrelFrameCount(), -1);
  RawFramesFile file({gradientFrame(4, 4, 0), gradientFrame(4, 4, 1), gradientFrame(4, 4, 2)});
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  EXPECT_EQ(tobrelFrameCount(), -1);
  ASSERT_TRUE(grabImage(1));
  EXPECT_EQ(tobrelFrameCount(), -1);  // a grab is no stream

  ASSERT_TRUE(startVideoStream(1));
  EXPECT_GE(tobrelFrameCount(), 0);
  // The source ends after its three frames: the count stops, the stream stays.
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(tobrelFrameCount(), 3);
  EXPECT_TRUE(pluginState().frames.streaming());

  // Started again without a stop: counted from 0 again.
  ASSERT_TRUE(startVideoStream(0));
  // A count carried over from the first run would go on from 3 to 6.
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() == 3; }));
  // One byte per pixel proves that the frame is from the second stream.
  EXPECT_EQ(currentFrame().bytesPerPixel, 1);

  stopVideoStream();
  EXPECT_EQ(tobrelFrameCount(), -1);
  release();
  EXPECT_EQ(tobrelFrameCount(), -1);
}

// The count may be reset only once a new stream has started; resetting it at the beginning of the
// attempt would lose the 3 expected here.
TEST(FrameCount, AStartThatFailsKeepsTheCountOfTheStreamBefore) {
#ifdef _WIN32
  GTEST_SKIP() << "the failing start needs the ended stream's open file deleted, which Windows refuses";
#endif
  RawFramesFile file({gradientFrame(4, 4, 0), gradientFrame(4, 4, 1), gradientFrame(4, 4, 2)});
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() == 3; }));
  file.remove();
  EXPECT_FALSE(startVideoStream(1));
  EXPECT_EQ(tobrelFrameCount(), 3);
}

// A clip of 60 frames at 30 Hz (Motion JPEG, which every build decodes):
// a host polling the count sees each frame and the end, two seconds after
// the first.
TEST(FrameCount, ShowsAClipPlayingAtTheModeRateAndItsEnd) {
  constexpr int kFrames = 60;
  constexpr double kTolerance = 0.25;  // seconds
  const RecordedClip clip(ClipFormat::AviMjpeg, kFrames, 64, 48, 30);
  ASSERT_EQ(clip.error(), "");
  PluginSession session(virtualCamera("Clip", "filesrc location=" + clip.launchPath() + " ! decodebin", "64x48@30"));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(1));
  // Timing starts at the first frame, so the time the decoder needs to get going is left out. 60
  // frames then leave 59 intervals: 59 / 30 = 1.97 seconds.
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() >= 1; }));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() == kFrames; }, 10s)) << tobrelFrameCount();
  const std::chrono::duration<double> played = std::chrono::steady_clock::now() - first;
  EXPECT_NEAR(played.count(), (kFrames - 1) / 30.0, kTolerance);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tobrelFrameCount(), kFrames);
  EXPECT_TRUE(hasFrame());
}

// ---- Stream state ----

TEST(StreamState, FollowsAStreamFromStartToItsSourcesEnd) {
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);
  // The 10 is the rate in frames a second, slow enough to observe the delivering state between the
  // first frame and the end.
  RawFramesFile file({gradientFrame(4, 4, 0), gradientFrame(4, 4, 1), gradientFrame(4, 4, 2)}, 10);
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(grabImage(1));
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);  // a grab is no stream

  ASSERT_TRUE(startVideoStream(1));
  const int first = tobrelStreamState();
  // A first frame may arrive before the state is read, so both are right.
  EXPECT_TRUE(first == TOBREL_STREAM_WAITING || first == TOBREL_STREAM_DELIVERING) << first;
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() >= 1; }));
  // At 10 Hz the second and third frames are still to come.
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_DELIVERING);
  ASSERT_TRUE(waitUntil([] { return tobrelStreamState() == TOBREL_STREAM_ENDED; })) << tobrelStreamState();
  EXPECT_EQ(tobrelFrameCount(), 3);
  EXPECT_TRUE(pluginState().frames.streaming());  // the exports' behaviour: still streaming, last frame kept
  EXPECT_EQ(currentFrame().bytes, gradientFrame(4, 4, 2).bytes);

  // Started again, the ended state is forgotten.
  ASSERT_TRUE(startVideoStream(1));
  EXPECT_NE(tobrelStreamState(), TOBREL_STREAM_ENDED);
  ASSERT_TRUE(waitUntil([] { return tobrelStreamState() == TOBREL_STREAM_ENDED; }));

  stopVideoStream();
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);
  ASSERT_TRUE(startVideoStream(1));
  release();
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);
}

TEST(StreamState, AnUnreadableStillStartsAndFails) {
  // A listed still whose file is no picture: the start succeeds (the source
  // opens), then the decoder fails before the first frame.
  RawFramesFile notAPicture({gradientFrame(4, 4, 0)});
  PluginSession session(virtualCamera(
      "Still", "filesrc location=" + platform::launchPath(notAPicture.path()) + " ! pngdec ! imagefreeze", "4x4@30"));
  ASSERT_TRUE(session.connect());
  // The start's result says nothing about frames to come; a host learns of the failure from the
  // state.
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil([] { return tobrelStreamState() == TOBREL_STREAM_FAILED; })) << tobrelStreamState();
  // 0 and not -1: a stream was started, but it delivered nothing.
  EXPECT_EQ(tobrelFrameCount(), 0);
  EXPECT_FALSE(hasFrame());
  stopVideoStream();
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);
}

// A camera that starts but never sends a frame: the start returns at once,
// the stream waits while a slow camera might still deliver, then fails.
TEST(StreamState, ACameraThatSendsNothingFailsOnceItsFirstFrameIsOverdue) {
  // The valve discards every buffer without reporting an error, so neither a frame nor a failure
  // comes from the pipeline itself.
  PluginSession session(virtualCamera("Silent", "videotestsrc is-live=true ! valve drop=true", "4x4@30"));
  ASSERT_TRUE(session.connect());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(startVideoStream(1));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_WAITING);
  ASSERT_TRUE(waitUntil([] { return tobrelStreamState() == TOBREL_STREAM_FAILED; }, 15s)) << tobrelStreamState();
  const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
  // The stream gives a first frame as long as kGrabTimeoutMs. The clock was read before the start,
  // so the second of tolerance covers the start itself and the polling.
  EXPECT_NEAR(waited.count(), capture::kGrabTimeoutMs / 1000.0, 1.0);
  EXPECT_EQ(tobrelFrameCount(), 0);
  EXPECT_FALSE(hasFrame());
  stopVideoStream();
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);
}

TEST(StreamState, AStartThatFailsKeepsTheStateOfTheStreamBefore) {
#ifdef _WIN32
  GTEST_SKIP() << "the failing start needs the ended stream's open file deleted, which Windows refuses";
#endif
  RawFramesFile file({gradientFrame(4, 4, 0)});
  PluginSession session(virtualCamera("Raw", file.source(), file.mode()));
  ASSERT_TRUE(session.connect());
  ASSERT_TRUE(startVideoStream(1));
  // Waits for the end so that the state to be kept is settled; FAILED or NONE below would mean
  // that the failed start had overwritten it.
  ASSERT_TRUE(waitUntil([] { return tobrelStreamState() == TOBREL_STREAM_ENDED; }));
  file.remove();
  EXPECT_FALSE(startVideoStream(1));
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_ENDED);
}

// ---- No lost first frame ----

// Pixels whose release takes a while: held as the grabbed image, they hold
// up startVideoStream after its capture has started, the moment at which a
// first frame may already arrive.
struct SlowToRelease : capture::CaptureImage::PixelStore {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(4 * 4 * 3, 7);
  // Runs where the last reference is dropped, so startVideoStream itself is held up for 300 ms
  // when it lets the grabbed image go.
  ~SlowToRelease() override { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};

// The pixel address is taken before the store is moved away. Moving the unique_ptr does not move
// the object, so the address stays valid for as long as the image owns the store. No reference is
// kept here, so the image is destroyed as soon as the plug-in's state lets it go.
void holdASlowGrabbedImage() {
  auto store = std::make_unique<SlowToRelease>();
  const std::uint8_t* pixels = store->bytes.data();
  pluginState().frames.setGrabbedImage(
      std::make_shared<const capture::CaptureImage>(4, 4, capture::ImageFormat::Colour, pixels, std::move(store)));
}

TEST(Frames, TheOnlyFrameOfANewStreamIsKept) {
  // The source has a single frame, so one lost during the start is not made up for by a later one.
  // Both a first start and a restart are tried.
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "started again without a stop" : "started");
    RawFramesFile file({gradientFrame(4, 4, 9)});
    PluginSession session(virtualCamera("One", file.source(), file.mode()));
    ASSERT_TRUE(session.connect());
    if (restart) {
      ASSERT_TRUE(startVideoStream(0));
      ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() == 1; }));
    }
    // Has to come after the earlier stream, whose start would release the image.
    holdASlowGrabbedImage();
    ASSERT_TRUE(startVideoStream(1));
    EXPECT_FALSE(pluginState().frames.grabbedImage());
    ASSERT_TRUE(waitUntil(hasFrame, 2000ms));
    EXPECT_EQ(currentFrame().bytes, gradientFrame(4, 4, 9).bytes);
    // 1 also after the restart: 0 would mean the frame was missed by the count, 2 that the count
    // of the stream before went on.
    EXPECT_EQ(tobrelFrameCount(), 1);
  }
}

}  // namespace
