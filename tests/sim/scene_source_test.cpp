// tobrelscenesrc on its own: frames, stamps and truth from a pipeline that
// pulls them as fast as it can.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/gst_ptr.h"
#include "capture/gstreamer_runtime.h"
#include "markers/board.h"
#include "markers/camera_param.h"
#include "markers/tracker.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "sim/scene_assets.h"
#include "sim/scene_board.h"
#include "sim/scene_source.h"
#include "sim/scene_stamp.h"
#include "sim/scene_truth.h"
#include "tests/support/fifo.h"
#include "tests/support/scene_failure.h"
#include "tests/tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using capture::GstPtr;
using tobrel::test::sceneSucceeded;

// Plays short scene pipelines into an appsink and checks their pictures and errors against what
// the test asked for. play() turns a source description and caps into copied frames or the first
// error, and source() in the fixture writes that description, tying each run to a truth file in
// the test's own folder. The truth is read back only after play() has returned with the pipeline
// stopped, and it is then compared with the stamps, the camera model or the tracker. The live test
// builds its own pipeline, because it needs the states, the clock and the latency query that
// play() hides.
const fs::path kData = TOBREL_DATA_DIR_FOR_TESTS;
// Half of this gives the corner coordinates in the truth test, so it has to match the marker width
// the scene draws, in the unit of the transforms' translations.
constexpr double kMarkerWidth = 80.0;

// An empty error does not by itself mean a full run, since play() also leaves it empty when its
// deadline passes. Tests that need a complete run therefore check the number of frames or truth
// entries too.
struct SceneRun {
  std::vector<cv::Mat> frames;  // RGB
  std::string error;            // the first error message on the bus
};

// Plays `source` into an appsink with the given caps and collects every frame.
SceneRun play(const std::string& source, const std::string& caps) {
  SceneRun run;
  GError* parseError = nullptr;
  // With sync=false the sink hands out samples without waiting for their timestamps, so a source
  // with live=false runs as fast as it is pulled.
  const std::string description = source + " ! " + caps + " ! appsink name=sink sync=false";
  GstPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), &parseError));
  // The error is tested, not the pointer, because gst_parse_launch can return a partly built
  // pipeline together with an error.
  if (parseError) {
    run.error = parseError->message;
    g_error_free(parseError);
    return run;
  }
  GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  // Pull until the end of the stream or an error; a failed start posts an
  // error and never ends the stream.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The bus is polled before each pull, so an error already posted ends the loop without another
    // wait for a sample. The popped message belongs to this code and has to be unreferenced.
    if (GstMessage* message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      run.error = error ? error->message : "error";
      if (error) g_error_free(error);
      gst_message_unref(message);
      break;
    }
    // A null sample means either 50 ms without a frame or the end of the stream. Only the second
    // ends the loop; a slow start just goes round again until the deadline.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 50 * GST_MSECOND);
    if (!sample) {
      if (gst_app_sink_is_eos(GST_APP_SINK(sink.get()))) break;
      continue;
    }
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      // The view borrows the mapped buffer, using its stride because rows may be padded. It has to
      // be cloned before the unmap, or the stored frame would point at released memory. Reading it
      // as CV_8UC3 relies on a packed format of three bytes per pixel.
      const cv::Mat view(info.height, info.width, CV_8UC3, GST_VIDEO_FRAME_PLANE_DATA(&frame, 0),
                         GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
      run.frames.push_back(view.clone());
      gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
  }
  // GStreamer requires an element to be in NULL before its last reference goes, and this also
  // stops the streaming threads before the caller opens the truth file.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  return run;
}

// Reads one pixel at the centre of each block, away from edges softened by blur, and averages its
// channels into a grey level. The picture must be large enough to hold every block centre; the
// result is empty when decode() refuses the levels.
std::optional<std::uint32_t> stampOf(const cv::Mat& rgb) {
  namespace stamp = sim::scene_stamp;
  std::array<int, stamp::kBits> levels{};
  for (int b = 0; b < stamp::kBits; ++b) {
    const auto& p = rgb.at<cv::Vec3b>(stamp::blockCentreY(), stamp::blockCentreX(b));
    levels[b] = (p[0] + p[1] + p[2]) / 3;
  }
  return stamp::decode(levels);
}

std::string readText(const fs::path& path) {
  std::ifstream file(path);
  // Stream buffer iterators copy every byte, white space included, so two truth files can be
  // compared exactly. A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(SceneStamp, ReadsBackAndRefusesPicturesWithoutOne) {
  namespace stamp = sim::scene_stamp;
  // Builds the levels a picture would give, without drawing one: a set bit is dark and a clear bit
  // light, so word 5 makes blocks 0 and 2 dark and the rest light.
  const auto levelsOf = [](std::uint32_t word) {
    std::array<int, stamp::kBits> levels{};
    for (int b = 0; b < stamp::kBits; ++b) levels[b] = (word >> b) & 1u ? 10 : 245;
    return levels;
  };
  // The values sit at the edges: zero, both sides of the first byte boundary, the top of two bytes
  // and the largest number a stamp can hold.
  for (const std::uint32_t frame : {0u, 1u, 255u, 256u, 65535u, stamp::kFrameMask}) {
    EXPECT_EQ(stamp::decode(levelsOf(stamp::encode(frame))), frame);
  }
  // kFrameMask is 2^24 - 1, so adding 5 gives 2^24 + 4, of which the low 24 bits are 4.
  EXPECT_EQ(stamp::decode(levelsOf(stamp::encode(stamp::kFrameMask + 5))), 4u);  // modulo 2^24
  auto grey = levelsOf(stamp::encode(77));
  grey[3] = 128;  // a block that is neither black nor white
  EXPECT_FALSE(stamp::decode(grey));
  EXPECT_FALSE(stamp::decode(levelsOf(stamp::encode(77) ^ (1u << 30))));  // check byte broken
  EXPECT_FALSE(stamp::decode(levelsOf(stamp::encode(77) ^ 1u)));          // frame bit broken
}

// A truth file that cannot be opened, or with a line cut short or
// running on, is refused with the file and the line named.
class SceneTruthFile : public tools_test::FolderTest {};

TEST_F(SceneTruthFile, RefusesAMissingFileAndMalformedLines) {
  // Twenty-four fields: four leading numbers, eight corner values and a 3 by 4 transform row by
  // row. The closing 500 is therefore transform[2][3], which the last check reads back.
  const std::string good = "0 0 0 1 1 2 3 4 5 6 7 8 1 0 0 0 0 1 0 0 0 0 1 500";
  // Expected line numbers count from 1 and include comment lines: in "short" the bad line follows
  // a header and a good line, hence 3. "negative frame" swaps the good line's first character, 0,
  // for -1, so the sign is its only flaw.
  const struct {
    const char* name;
    std::string text;  // none: the file is not written
    sim::SceneFault fault;
    std::string words;
  } cases[] = {
      {"missing", "", sim::SceneFault::kTruthFileUnreadable, "cannot open the truth file"},
      {"short", "# header\n" + good + "\n0 1 0 1 2 3\n", sim::SceneFault::kTruthLineMalformed,
       ":3: malformed truth line"},
      {"long", good + " 9\n", sim::SceneFault::kTruthLineMalformed, ":1: malformed truth line"},
      {"negative frame", "-1" + good.substr(1) + "\n", sim::SceneFault::kTruthLineMalformed, ":1: malformed truth line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".txt");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before readSceneTruth() opens it.
    if (!c.text.empty()) std::ofstream(file) << c.text;
    sim::SceneTruth truth;
    const sim::SceneFailure failure = sim::readSceneTruth(file.string(), truth);
    EXPECT_EQ(failure.fault, c.fault);
    const std::string words = sim::describeSceneFailure(failure);
    EXPECT_NE(words.find(file.string()), std::string::npos) << words;
    EXPECT_NE(words.find(c.words), std::string::npos) << words;
  }
  // The same good line is accepted here, which shows that the refusals above come from the changes
  // made to it.
  std::ofstream(dir / "good.txt") << "# header\n" << good << "\n";
  sim::SceneTruth truth;
  ASSERT_TRUE(sceneSucceeded(sim::readSceneTruth((dir / "good.txt").string(), truth)));
  ASSERT_EQ(truth.frames.size(), 1u);
  EXPECT_EQ(truth.frames[0][0].transform[2][3], 500.0);
}

class SceneSourceTest : public tools_test::FolderTest {
 protected:
  // The order matters: GStreamer has to be initialised before an element can be registered, and
  // the element registered before gst_parse_launch can find it by name.
  void SetUp() override {
    ASSERT_TRUE(capture::ensureGStreamer());
    ASSERT_TRUE(sim::registerSceneSource());
  }
  // The folder belongs to the base class, which is constructed first, so it can be used in this
  // initialiser.
  fs::path truthFile = dir / "truth.txt";

  std::string source(const std::string& extra, int frames) const {
    // num-buffers ends the stream, which lets play() finish before its deadline. The quotes keep a
    // path with spaces together as one property value.
    return std::string(sim::kSceneSourceName) + " live=false num-buffers=" + std::to_string(frames) + " truth-file=\"" +
           platform::launchPath(truthFile) + "\" " + extra;
  }
};

TEST_F(SceneSourceTest, StampsAndTruthFollowTheFrameNumbers) {
  const SceneRun run = play(source("", 12), "video/x-raw,width=320,height=240,framerate=30/1");
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.frames.size(), 12u);
  for (std::size_t i = 0; i < run.frames.size(); ++i) {
    EXPECT_EQ(run.frames[i].cols, 320);
    // Stamps count from 0, like the index. Comparing optionals makes a stamp that cannot be read
    // fail the check as well as a wrong number.
    EXPECT_EQ(stampOf(run.frames[i]), std::optional<std::uint32_t>(i));
  }
  sim::SceneTruth truth;
  ASSERT_TRUE(sceneSucceeded(sim::readSceneTruth(truthFile.string(), truth)));
  ASSERT_EQ(truth.frames.size(), 12u);
  for (const auto& [frame, markers] : truth.frames) {
    ASSERT_EQ(markers.size(), 3u) << frame;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(markers[i].marker, i);
      EXPECT_EQ(markers[i].pattern, i);
    }
  }
}

// The truth's corners are the marker's corners seen through the bundled
// camera, changed to the negotiated size, with its lens distortion.
TEST_F(SceneSourceTest, TruthCornersAreTheTransformSeenThroughTheCamera) {
  const SceneRun run = play(source("markers=2", 6), "video/x-raw,width=320,height=240,framerate=30/1");
  ASSERT_TRUE(run.error.empty()) << run.error;
  markers::CameraParam camera;
  ASSERT_EQ(markers::loadCameraParam((kData / "camera_640x480.dat").string(), camera), 0);
  camera = markers::changeCameraSize(camera, 320, 240);
  sim::SceneTruth truth;
  ASSERT_TRUE(sceneSucceeded(sim::readSceneTruth(truthFile.string(), truth)));
  ASSERT_EQ(truth.frames.size(), 6u);
  const double h = kMarkerWidth / 2.0;
  // With h = 40 the corners run (-40, 40), (40, 40), (40, -40), (-40, -40). The truth lists its
  // corners in this same order, as they are compared by index.
  const double points[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
  for (const auto& [frame, markers] : truth.frames) {
    ASSERT_EQ(markers.size(), 2u);
    for (const sim::TruthMarker& marker : markers) {
      for (int k = 0; k < 4; ++k) {
        const auto& m = marker.transform;
        double p[3];
        // The marker lies in its own z = 0 plane, so the third column drops out. For an unrotated
        // marker at (0, 0, 500), corner 0 becomes (-40, 40, 500).
        for (int r = 0; r < 3; ++r) p[r] = m[r][0] * points[k][0] + m[r][1] * points[k][1] + m[r][3];
        // Perspective projection: the camera matrix is applied and the result divided by depth.
        // The x row carries a skew term, while the y row has no x term.
        const double ix = (camera.mat[0][0] * p[0] + camera.mat[0][1] * p[1] + camera.mat[0][2] * p[2]) / p[2];
        const double iy = (camera.mat[1][1] * p[1] + camera.mat[1][2] * p[2]) / p[2];
        double ox = 0.0;
        double oy = 0.0;
        // The truth describes the picture as the lens shows it, so the ideal point has to be
        // distorted before the two can agree to a hundredth of a pixel.
        markers::idealToObserved(camera.dist, ix, iy, ox, oy);
        EXPECT_NEAR(marker.corners[k][0], ox, 0.01) << "frame " << frame << " corner " << k;
        EXPECT_NEAR(marker.corners[k][1], oy, 0.01) << "frame " << frame << " corner " << k;
      }
    }
  }
}

TEST_F(SceneSourceTest, EveryRunGivesTheSameFrames) {
  const std::string caps = "video/x-raw,width=160,height=120,framerate=15/1";
  const SceneRun first = play(source("noise=5 blur=1", 5), caps);
  // Both runs write to the same path, so the first truth has to be read before the second run
  // replaces it.
  const std::string firstTruth = readText(truthFile);
  const SceneRun second = play(source("noise=5 blur=1", 5), caps);
  ASSERT_TRUE(first.error.empty() && second.error.empty()) << first.error << second.error;
  ASSERT_EQ(first.frames.size(), 5u);
  ASSERT_EQ(second.frames.size(), 5u);
  // NORM_INF is the largest difference in any channel of any pixel, so zero means the two frames
  // are identical.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cv::norm(first.frames[i], second.frames[i], cv::NORM_INF), 0.0) << i;
  EXPECT_EQ(readText(truthFile), firstTruth);
  // Noise differs from frame to frame, so frames are not copies of each other.
  EXPECT_GT(cv::norm(first.frames[0], first.frames[1], cv::NORM_INF), 0.0);
}

// Over one 15-second cycle every marker approaches and recedes, turns, tilts
// and leaves the picture for a moment, and no two markers cover each other,
// whether the scene shows one marker or four.
TEST_F(SceneSourceTest, PathTurnsTiltsApproachesAndLeaves) {
  for (int count = 1; count <= 4; ++count) {
    SCOPED_TRACE(testing::Message() << count << " marker(s)");
    // 150 frames at 10 per second cover exactly the 15-second cycle.
    const SceneRun run = play(source("supersample=1 blur=0 noise=0 stamp=false markers=" + std::to_string(count), 150),
                              "video/x-raw,width=160,height=120,framerate=10/1");
    ASSERT_TRUE(run.error.empty()) << run.error;
    sim::SceneTruth truth;
    ASSERT_TRUE(sceneSucceeded(sim::readSceneTruth(truthFile.string(), truth)));
    ASSERT_EQ(truth.frames.size(), 150u);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(testing::Message() << "marker " << i);
      int visible = 0;
      double nearest = 1e9;
      double farthest = 0.0;
      double widestTilt = 0.0;
      double widestTurn = 0.0;
      // The first frame's pose is the reference from which the turn of each later frame is
      // measured.
      const auto& first = truth.frames.begin()->second[i].transform;
      for (const auto& [frame, markers] : truth.frames) {
        const auto& m = markers[i].transform;
        visible += markers[i].visible ? 1 : 0;
        nearest = std::min(nearest, m[2][3]);
        farthest = std::max(farthest, m[2][3]);
        // The marker's normal (third column) against the view axis.
        widestTilt = std::max(widestTilt, std::acos(std::clamp(-m[2][2], -1.0, 1.0)) * 180.0 / CV_PI);
        // Summing the products element by element gives the trace of the rotation between the two
        // poses, whose angle is acos((trace - 1) / 2): a trace of 3 is no turn, 1 is 90 degrees
        // and -1 is 180.
        double trace = 0.0;
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) trace += first[r][c] * m[r][c];
        }
        widestTurn = std::max(widestTurn, std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / CV_PI);
      }
      EXPECT_GT(visible, 100);
      // Out of 150 frames at most 144 may show the marker, so it is away for at least 6 frames, or
      // 0.6 seconds.
      EXPECT_LT(visible, 145);  // away for a moment
      EXPECT_GT(farthest - nearest, 300.0);
      EXPECT_GT(widestTilt, 25.0);
      EXPECT_GT(widestTurn, 90.0);
    }
    for (const auto& [frame, markers] : truth.frames) {
      for (int a = 0; a < count; ++a) {
        for (int b = a + 1; b < count; ++b) {
          std::vector<cv::Point2f> pa;
          std::vector<cv::Point2f> pb;
          for (int k = 0; k < 4; ++k) {
            pa.emplace_back(markers[a].corners[k][0], markers[a].corners[k][1]);
            pb.emplace_back(markers[b].corners[k][0], markers[b].corners[k][1]);
          }
          std::vector<cv::Point2f> overlap;
          // The call returns the shared area, and less than one square pixel is let through. The
          // corners come from the truth, so markers outside the picture are compared too.
          EXPECT_LT(cv::intersectConvexConvex(pa, pb, overlap), 1.0) << "frame " << frame << " markers " << a << b;
        }
      }
    }
  }
}

// A board scene: one truth line per entry, each where the board pose puts
// it, and the tracker finds the board in every frame with that pose.
TEST_F(SceneSourceTest, ShowsABoardWithItsTruth) {
  std::ofstream board(dir / "board.dat");
  board << "3\n";
  for (int i = 0; i < 3; ++i) {
    // Each entry is a pattern file, a width of 50, a centre and a 3 by 4 transform. The x offsets
    // are 0, 65 and 130, which leaves gaps of 15 between the squares, and only entry 1 is moved in
    // y.
    board << platform::utf8Path(kData / "patterns" / ("tobrel-" + std::string(1, static_cast<char>('a' + i)) + ".patt"))
          << "\n50\n0 0\n1 0 0 " << 65 * i << "\n0 1 0 " << (i == 1 ? -40 : 0) << "\n0 0 1 0\n";
  }
  // Closing flushes the text; the pipeline, the layout and the tracker all read this file
  // afterwards.
  board.close();
  const std::string boardFile = platform::launchPath(dir / "board.dat");
  const SceneRun run =
      play(source("board-file=\"" + boardFile + "\" seed=5", 8), "video/x-raw,width=640,height=480,framerate=30/1");
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.frames.size(), 8u);
  sim::SceneTruth truth;
  ASSERT_TRUE(sceneSucceeded(sim::readSceneTruth(truthFile.string(), truth)));
  markers::CameraParam camera;
  ASSERT_EQ(markers::loadCameraParam((kData / "camera_640x480.dat").string(), camera), 0);
  sim::SceneBoard layout;
  ASSERT_TRUE(sceneSucceeded(sim::loadSceneBoard((dir / "board.dat").string(), layout)));
  markers::Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(camera));
  tracker.setMode(markers::TrackingMode::kRefined);
  ASSERT_EQ(tracker.loadBoard((dir / "board.dat").string()), 0);
  for (std::size_t f = 0; f < run.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const auto& lines = truth.frames.at(static_cast<std::uint32_t>(f));
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].pattern, i);
    // Entry 1 lies 65 mm along the board's x and 40 mm down its y from entry 0.
    for (int r = 0; r < 3; ++r) {
      const auto& m = lines[0].transform;
      // The entries have no rotation of their own, so entry 0's first two columns are the board's
      // x and y axes in camera space, and the offset has to be taken along them.
      EXPECT_NEAR(lines[1].transform[r][3], m[r][3] + 65 * m[r][0] - 40 * m[r][1], 1e-6);
    }
    cv::Mat grey;
    cv::cvtColor(run.frames[f], grey, cv::COLOR_RGB2GRAY);
    // The image holds a bare pointer and no stride, so it needs grey to stay alive and its rows to
    // be contiguous, which a matrix newly allocated by cvtColor provides.
    const markers::GreyImage image{grey.ptr<std::uint8_t>(), grey.cols, grey.rows};
    const markers::MarkerInfo* list = nullptr;
    int count = 0;
    ASSERT_EQ(tracker.detectMarkers(image, 100, &list, &count, &image), 0);
    const markers::Board* found = tracker.board(0);
    // This has to pass before the pose below is used, since a negative error counts as no board
    // found.
    ASSERT_GE(found->error, 0.0);
    // The board pose carries entry 0's square to its truth. The path starts
    // face-on, where a flat board's tilt is least determined.
    double entry[3][4];
    markers::composeTransforms(found->pose, layout.layout.entries[0].transform, entry);
    const double distance = std::hypot(lines[0].transform[0][3], lines[0].transform[1][3], lines[0].transform[2][3]);
    for (int r = 0; r < 3; ++r) {
      // The tolerance grows with distance: at 500 mm it is 1 mm.
      EXPECT_NEAR(entry[r][3], lines[0].transform[r][3], 0.002 * distance);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(entry[r][c], lines[0].transform[r][c], 0.012);
    }
  }
}

TEST_F(SceneSourceTest, RefusesAMissingCameraFileByName) {
  const SceneRun run = play(source("camera-file=/nonexistent/cam.dat", 3), "video/x-raw");
  EXPECT_TRUE(run.frames.empty());
  EXPECT_NE(run.error.find("/nonexistent/cam.dat"), std::string::npos) << run.error;
}

TEST_F(SceneSourceTest, RefusesAnUnreadablePatternByName) {
  std::ofstream(dir / "bad.patt") << "1 2 3";
  const SceneRun run = play(source("patterns=" + platform::launchPath(dir / "bad.patt"), 3), "video/x-raw");
  EXPECT_TRUE(run.frames.empty());
  EXPECT_NE(run.error.find("bad.patt"), std::string::npos) << run.error;
}

// A board file refused, or one naming a pattern that cannot be read: the
// element's error names the file at fault.
TEST_F(SceneSourceTest, RefusesAnUnreadableBoardByName) {
  // The board file itself is well formed, but its only entry names a pattern that is never
  // written. The error must then name lost.patt, not the board alone.
  std::ofstream(dir / "lost.dat") << "1\n"
                                  << platform::utf8Path(dir / "lost.patt") << "\n50\n0 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n";
  const struct {
    fs::path board;
    std::string named;
  } cases[] = {{dir / "missing.dat", "missing.dat"}, {dir / "lost.dat", "lost.patt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board.string());
    const SceneRun run = play(source("board-file=\"" + platform::launchPath(c.board) + "\"", 3), "video/x-raw");
    EXPECT_TRUE(run.frames.empty());
    EXPECT_NE(run.error.find("the board file"), std::string::npos) << run.error;
    EXPECT_NE(run.error.find(c.named), std::string::npos) << run.error;
  }
}

TEST_F(SceneSourceTest, RefusesAFifoWithoutBlocking) {
  // On Windows this expands to GTEST_SKIP, which returns from the function it stands in, so it has
  // to be in the test body itself.
  TOBREL_NEEDS_FIFOS();
  const std::string camera = (dir / "camera.fifo").string();
  const std::string pattern = (dir / "pattern.fifo").string();
  // Opened as files, the pipes would give the bundled files after a while.
  const tobrel::test::Fifo cameraFifo(camera, readText(kData / "camera_640x480.dat"));
  const tobrel::test::Fifo patternFifo(pattern, readText(kData / "patterns" / "tobrel-a.patt"));
  // Without this check a pipe that could not be made would lead to an ordinary missing-file
  // refusal, not the one under test.
  ASSERT_TRUE(cameraFifo.made());
  ASSERT_TRUE(patternFifo.made());
  // One property is set at a time, so each pipe has to be refused on its own account.
  for (const std::string& property : {"camera-file=" + camera, "patterns=" + pattern}) {
    SCOPED_TRACE(property);
    const SceneRun run = play(source(property, 3), "video/x-raw");
    EXPECT_TRUE(run.frames.empty());
    EXPECT_NE(run.error.find("not a regular file"), std::string::npos) << run.error;
  }
}

// A live scene camera behaves as a camera does in a pipeline: it says it is
// live (no preroll in PAUSED, one frame of latency) and its frames are due
// at their timestamps on the pipeline's clock, so a paused pipeline gets
// none and a playing one gets them at the frame rate, none before its time.
TEST_F(SceneSourceTest, LiveSourceRunsOnThePipelineClock) {
  constexpr int kFrames = 6;
  // Integer division gives 33,333,333 ns. The checks below are exact, so frame 5 has to lie
  // 166,666,665 ns after frame 0.
  constexpr GstClockTime kFrameDuration = GST_SECOND / 30;
  constexpr GstClockTime kEarly = 5 * GST_MSECOND;  // the clock's wake-up may round down a little
  const std::string description = std::string(sim::kSceneSourceName) + " name=src live=true supersample=1 data-dir=\"" +
                                  platform::launchPath(kData) +
                                  "\" ! video/x-raw,width=160,height=120,framerate=30/1 ! appsink name=sink sync=false";
  GError* parseError = nullptr;
  GstPtr<GstElement> pipeline(gst_parse_launch(description.c_str(), &parseError));
  // The message is evaluated only when the assertion fails, so a null parseError is never
  // dereferenced.
  ASSERT_EQ(parseError, nullptr) << parseError->message;
  GstPtr<GstElement> source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
  GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));

  EXPECT_EQ(gst_element_set_state(pipeline.get(), GST_STATE_PAUSED), GST_STATE_CHANGE_NO_PREROLL);
  // 300 ms is about nine frame durations, long enough for a source that wrongly ran while paused
  // to show itself.
  GstPtr<GstSample> preroll(gst_app_sink_try_pull_preroll(GST_APP_SINK(sink.get()), 300 * GST_MSECOND));
  EXPECT_EQ(preroll, nullptr) << "a live source delivers nothing while paused";

  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstPtr<GstClock> clock(gst_element_get_clock(pipeline.get()));
  ASSERT_TRUE(clock);
  // The pipeline sets its base time on going to PLAYING, so it is read after that change. Clock
  // time minus base time is running time, the scale the timestamps are compared on.
  const GstClockTime base = gst_element_get_base_time(pipeline.get());
  std::vector<GstClockTime> stamps, arrivals;
  for (int k = 0; k < kFrames; ++k) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND);
    ASSERT_NE(sample, nullptr) << "frame " << k;
    arrivals.push_back(gst_clock_get_time(clock.get()) - base);
    stamps.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
    gst_sample_unref(sample);
  }
  // The query is made while the pipeline still plays, and the deleter releases it even if an
  // assertion leaves the test early.
  const std::unique_ptr<GstQuery, void (*)(GstQuery*)> latency(gst_query_new_latency(),
                                                               [](GstQuery* query) { gst_query_unref(query); });
  ASSERT_TRUE(gst_element_query(source.get(), latency.get()));
  gboolean live = FALSE;
  GstClockTime minimum = 0;
  gst_query_parse_latency(latency.get(), &live, &minimum, nullptr);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);

  EXPECT_TRUE(live);
  EXPECT_EQ(minimum, kFrameDuration);
  // The timestamps are running times: the first one is when the source
  // started delivering, the others a frame apart.
  EXPECT_LT(stamps[0], 500 * GST_MSECOND);
  for (int k = 0; k < kFrames; ++k) {
    EXPECT_EQ(stamps[k] - stamps[0], static_cast<GstClockTime>(k) * kFrameDuration) << "frame " << k;
    // The allowance is added to the arrival because the times are unsigned: taking 5 ms from a
    // first stamp smaller than that would wrap round. Only early frames fail, as a busy machine
    // may deliver late.
    EXPECT_GE(arrivals[k] + kEarly, stamps[k]) << "frame " << k << " came before it was due";
  }
}

TEST_F(SceneSourceTest, FindsItsDataThroughTheEnvironment) {
  platform::setEnvironmentVariable(sim::kDataDirVariable, platform::utf8Path(dir));  // without the assets
  // The folder holds no camera file, so an error naming that path proves that the variable was
  // followed.
  const SceneRun refused = play(source("", 2), "video/x-raw");
  EXPECT_NE(refused.error.find((dir / "camera_640x480.dat").string()), std::string::npos) << refused.error;
  platform::setEnvironmentVariable(sim::kDataDirVariable, platform::utf8Path(kData));
  const SceneRun played = play(source("", 2), "video/x-raw");
  EXPECT_TRUE(played.error.empty()) << played.error;
  EXPECT_EQ(played.frames.size(), 2u);
  // The variable belongs to the whole process, so it is removed to keep later tests from picking
  // it up.
  platform::unsetEnvironmentVariable(sim::kDataDirVariable);
}

}  // namespace
