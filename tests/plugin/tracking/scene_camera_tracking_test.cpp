// The tracker through the exports on the virtual marker-scene camera: what
// its properties hand the library, and working sizes beyond ARToolKit's.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "plugin/UnityTobrel.h"
#include "tests/support/fifo.h"
#include "tests/support/virtual_camera.h"

namespace {

using tobrel::test::Fifo;
using tobrel::test::PluginSession;
using tobrel::test::virtualCamera;

const std::string kData = TOBREL_DATA_DIR_FOR_TESTS;

std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::string scratchPath(const std::string& name) {
  return testing::TempDir() + "tobrel-scene-" + std::to_string(::getpid()) + "-" + name;
}

TEST(SceneCameraFiles, AFifoAsCameraFileMakesTheStreamFailAtOnce) {
  // Opened as a file, the pipe would give the bundled camera after a while.
  const Fifo fifo(scratchPath("camera.fifo"), fileBytes(kData + "/camera_640x480.dat"));
  ASSERT_TRUE(fifo.made());
  const std::string scene = "tobrelscenesrc data-dir=" + kData;
  // Device 0 is the last camera listed.
  PluginSession session(tobrel::test::joinCameras(
      {virtualCamera("fifo", scene + " camera-file=" + fifo.path(), "640x480@30"),
       virtualCamera("file", scene + " camera-file=" + kData + "/camera_640x480.dat", "640x480@30")}));
  ASSERT_TRUE(session.initialised());
  ASSERT_TRUE(session.connect(1));
  EXPECT_FALSE(startVideoStream(1));
  stopVideoStream();
  ASSERT_TRUE(session.connect(0));
  EXPECT_TRUE(startVideoStream(1));
  stopVideoStream();
}

}  // namespace
