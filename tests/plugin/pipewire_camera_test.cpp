// A real system camera: a PipeWire node of a session the test starts and
// stops (tests/support/pipewire_session.h), through the whole export path
// as a host calls it. Skipped, with the reason, only where the session
// cannot start.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/UnityTobrel.h"
#include "tests/support/pipewire_session.h"
#include "tests/support/virtual_camera.h"

namespace {

using namespace tobrel::test;

constexpr const char* kCamera = "TobrelPipeWireCamera";

class PipeWireCamera : public testing::Test {
 protected:
  void SetUp() override {
    if (!session.started()) GTEST_SKIP() << "no PipeWire session: " << session.why();
    ASSERT_TRUE(session.addCamera(kCamera)) << "the session lists no camera node";
    // A virtual camera beside it: the system camera is listed before it.
    setVirtualCameras(virtualCamera("Virtual", "videotestsrc is-live=true", "16x16@30"));
  }
  void TearDown() override { release(); }

  // Initialises the library and gives the index of the PipeWire camera, or -1.
  static int initAndFindCamera() {
    if (!init()) return -1;
    const int devices = nrOfDevices();
    for (int device = 0; device < devices; ++device) {
      char name[256] = {};
      if (getDeviceInfo(device, name) && std::string(name) == kCamera) return device;
    }
    return -1;
  }

  PipeWireSession session;
};

TEST_F(PipeWireCamera, IsListedWithItsModeAndDeliversThroughEveryPath) {
  const int device = initAndFindCamera();
  ASSERT_GE(device, 0);
  // System cameras come first in the enumeration, so after every virtual one.
  EXPECT_EQ(device, nrOfDevices() - 1);
  int size[2] = {0, 0};
  ASSERT_TRUE(connectToDevice(device, size));
  EXPECT_EQ(size[0], 320);
  EXPECT_EQ(size[1], 240);
  ASSERT_EQ(nrOfSupportedModes(), 1);
  int mode[3] = {0, 0, 0};
  ASSERT_TRUE(getModeData(0, mode));
  EXPECT_EQ(mode[0], 320);
  EXPECT_EQ(mode[1], 240);
  EXPECT_EQ(mode[2], 30);

  // A white picture: 255 in colour, 254 in the kit's grey.
  for (const int colour : {1, 0}) {
    SCOPED_TRACE(colour ? "colour" : "grey");
    ASSERT_TRUE(grabImage(colour));
    float rgb[3] = {-1, -1, -1};
    getPixel(160, 120, rgb);
    EXPECT_FLOAT_EQ(rgb[0], colour ? 1.0f : 254 * 0.003921568859368563f);
  }
  for (const int colour : {1, 0}) {
    SCOPED_TRACE(colour ? "stream in colour" : "stream in grey");
    ASSERT_TRUE(startVideoStream(colour));
    ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() >= 10; }, 10000ms));
    EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_DELIVERING);
    // The read-outs read colour frames; a grey one is read by the detection.
    if (colour) {
      std::vector<unsigned char> bytes(3 * 4 * 4, 0);
      getPixelsInBytes(10, 10, 4, 4, bytes.data());
      EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 255; }));
      std::vector<float> colours(4 * 320 * 240, -1.0f);
      updateVideoImageColors(320, colours.data());
      EXPECT_EQ(colours[0], 1.0f);
      EXPECT_EQ(colours[4 * (320 * 240 - 1) + 2], 1.0f);
    }
    stopVideoStream();
  }
  EXPECT_TRUE(disconnectFromDevice());
}

// As a camera unplugged: the stream ends, says so, and keeps its last frame
// until it is stopped.
TEST_F(PipeWireCamera, ANodeRemovedWhileStreamingEndsTheStream) {
  const int device = initAndFindCamera();
  ASSERT_GE(device, 0);
  int size[2];
  ASSERT_TRUE(connectToDevice(device, size));
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() >= 5; }, 10000ms));
  session.removeCamera(kCamera);
  ASSERT_TRUE(waitUntil(
      [] { return tobrelStreamState() == TOBREL_STREAM_ENDED || tobrelStreamState() == TOBREL_STREAM_FAILED; },
      10000ms))
      << "state " << tobrelStreamState();
  const std::int64_t frames = tobrelFrameCount();
  std::vector<unsigned char> bytes(3, 0);
  getPixelsInBytes(0, 0, 1, 1, bytes.data());
  EXPECT_EQ(bytes[0], 255) << "the last frame stays readable";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tobrelFrameCount(), frames) << "no frame arrives after the end";
  stopVideoStream();
  EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);
}

// A node no session manager links never delivers: the grab fails and the
// stream's state says it failed, within seconds, instead of blocking the
// host or waiting for ever, and the library stays usable.
TEST_F(PipeWireCamera, ANodeThatNeverDeliversFailsInsteadOfBlocking) {
  const int device = initAndFindCamera();
  ASSERT_GE(device, 0);
  session.stopSessionManager();
  int size[2];
  ASSERT_TRUE(connectToDevice(device, size));
  EXPECT_FALSE(grabImage(1));
  const auto started = std::chrono::steady_clock::now();
  if (startVideoStream(1)) {
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the start waited for a frame";
    EXPECT_TRUE(waitUntil([] { return tobrelStreamState() == TOBREL_STREAM_FAILED; }, 15000ms))
        << "state " << tobrelStreamState();
    EXPECT_EQ(tobrelFrameCount(), 0);
    stopVideoStream();
    EXPECT_EQ(tobrelStreamState(), TOBREL_STREAM_NONE);
  }
  release();
  // The virtual camera beside it still works.
  ASSERT_TRUE(init());
  ASSERT_TRUE(connectToDevice(0, size));
  EXPECT_TRUE(grabImage(1));
}

// Every init lists the camera again; the PipeWire plug-in's provider is not
// started and stopped with each (which frees memory twice after a dozen).
TEST_F(PipeWireCamera, TwoHundredInitReleaseCyclesListItEveryTime) {
  for (int cycle = 0; cycle < 200; ++cycle) {
    ASSERT_GE(initAndFindCamera(), 0) << "cycle " << cycle;
    release();
  }
}

}  // namespace
