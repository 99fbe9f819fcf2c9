// The tracker through the exports on the virtual marker-scene camera: what
// its properties hand the library, and working sizes beyond ARToolKit's.
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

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
  return testing::TempDir() + "tobrel-scene-" + std::to_string(platform::processId()) + "-" + name;
}

TEST(SceneCameraFiles, AFifoAsCameraFileMakesTheStreamFailAtOnce) {
  TOBREL_NEEDS_FIFOS();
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

// `calls` detections on the scene camera with `noise` grey levels, streamed
// in colour at width x height (also the working size), from its first frame
// on: what each call returned and how many markers of each bundled pattern
// the calls reported above the confidence floor. `counts` stays empty when
// the run cannot start.
struct SceneDetections {
  std::vector<int> counts;
  int identified[3] = {0, 0, 0};
};

SceneDetections detectOnScene(int noise, int width, int height, int calls, int blockSize) {
  SceneDetections seen;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  PluginSession session(
      virtualCamera("scene", "tobrelscenesrc noise=" + std::to_string(noise) + " data-dir=" + kData, size + "@30"));
  const std::string camera = kData + "/camera_640x480.dat";
  if (!session.initialised() || !session.connect() || !startVideoStream(1)) return seen;
  if (!initARToolkit(camera.c_str(), width, height)) return seen;
  for (const char* name : {"tobrel-a", "tobrel-b", "tobrel-c"}) {
    if (!loadPattern((kData + "/patterns/" + name + ".patt").c_str())) return seen;
  }
  // The first frame can take a while to render; getPixel writes once it is there.
  float pixel[3] = {-1.0f, -1.0f, -1.0f};
  const auto framed = [&] {
    getPixel(0, 0, pixel);
    return pixel[0] >= 0.0f;
  };
  if (!tobrel::test::waitUntil(framed, std::chrono::seconds(20))) return seen;
  for (int call = 0; call < calls; ++call) {
    seen.counts.push_back(detectPatternsUsingAdaptiveThreshold(blockSize, 7.0f, 0, false));
    for (int id = 0; id < 3; ++id) {
      double confidences[8];
      float positions[24], rotations[32], centres[16], corners[64];
      seen.identified[id] +=
          getDetectionResultsByID(id, 0.5, 8, 80.0f, 0, confidences, positions, rotations, centres, corners);
    }
  }
  cleanupARToolkit();
  stopVideoStream();
  return seen;
}

TEST(SceneCameraHd, NoisyFramesAt1920x1080AreDetected) {
  // Noise of 8 grey levels through a block of 25: about 129,000 provisional
  // labels a frame, four times what ARToolKit allows. Five calls take about
  // the first 1.5 seconds of the path, where all three markers are in the
  // picture.
  const SceneDetections seen = detectOnScene(8, 1920, 1080, 5, 25);
  ASSERT_EQ(seen.counts.size(), 5u);
  for (const int count : seen.counts) EXPECT_GE(count, 3);
  for (int id = 0; id < 3; ++id) EXPECT_EQ(seen.identified[id], 5) << "pattern " << id;
}

TEST(SceneCameraHd, At1280x720TheLabelLimitIsARToolKits) {
  // 921,600 working pixels, within ARToolKit's label buffer: noise of 15
  // grey levels needs more than its 32768 labels and fails each frame, as
  // ARToolKit does.
  EXPECT_EQ(detectOnScene(15, 1280, 720, 3, 25).counts, std::vector<int>(3, -1));
}

}  // namespace
