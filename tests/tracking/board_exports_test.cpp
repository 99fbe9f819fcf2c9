// Board exports end to end, as a host calls them: painted and rendered board
// frames streamed by virtual cameras (grey, the fixed-threshold path), board
// files loaded by path, results read through tobrelGetBoardResult.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "markers/camera_param.h"
#include "platform/path_text.h"
#include "plugin/UnityTobrel.h"
#include "tests/markers/board_fixtures.h"
#include "tests/tracking/tracking_scene.h"
#include "tracking/host_pose.h"

namespace {

using markers::testing_support::Picture;
using Pose = std::array<std::array<double, 4>, 3>;

constexpr float kUntouched = -7.0f;
constexpr double kErrorTolerance = 1e-9;  // relative
// Positions and rotations arrive as floats.
constexpr double kFloatTolerance = 1e-4;
// The threshold the reference's results were made with, on the pictures.
constexpr int kPictureThreshold = 100;

// A grey PNG, streamed grey. The stream's grey rule weighs the decoded RGB
// by 0.3f, 0.59f and 0.11f, which add up to just under 1: every grey level
// n from 1 up reaches the detector as n - 1 (0 stays 0). A pixel is dark
// when at most the threshold, so kPictureThreshold - 1 on the stream marks
// exactly the pixels kPictureThreshold marks on the picture, and the
// pattern samples, each shifted by one, match as before (the matching
// subtracts their mean): the detector's results are the reference's.
std::string pngOf(const std::string& name, const Picture& picture) {
  const cv::Mat grey(picture.height, picture.width, CV_8UC1, const_cast<std::uint8_t*>(picture.bytes.data()));
  const std::string path = tracking_test::scratchDir() + "/" + name + ".png";
  return cv::imwrite(path, grey) ? path : std::string();
}

// What one tobrelGetBoardResult call wrote, with untouched sentinels.
struct BoardResult {
  int query(int board, int maxEntries = 8) {
    used = tobrelGetBoardResult(board, &error, position.data(), rotation.data(), entries.data(), maxEntries);
    return used;
  }
  int used = 0;
  double error = -9.0;
  std::array<float, 3> position{kUntouched, kUntouched, kUntouched};
  std::array<float, 4> rotation{kUntouched, kUntouched, kUntouched, kUntouched};
  std::array<int, 8> entries{-5, -5, -5, -5, -5, -5, -5, -5};
};

void expectHostPoseOf(const BoardResult& r, const Pose& pose, double positionTolerance = kFloatTolerance * 1000,
                      double rotationTolerance = kFloatTolerance) {
  double t[3][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = pose[i][j];
  const tobrel::tracking::HostPose expected = tobrel::tracking::hostPoseOf(t);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.position[i], expected.position[i], positionTolerance) << i;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.rotation[i], expected.rotation[i], rotationTolerance) << i;
}

struct ExportCase {
  const char* name;
  std::vector<std::string> frames;  // painted frame names, or rendered "r1" ...
  const char* board;
  double error;              // last frame; -1: not found
  std::vector<int> used;     // last frame, per entry
  std::optional<Pose> pose;  // last frame
};
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class BoardExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new markers::testing_support::ScratchDir;
    markers::testing_support::writeBlockBoards(*dir_);
    sampleCameraFile_ = dir_->file("sample_camera.dat");
    ASSERT_EQ(markers::saveCameraParam(sampleCameraFile_, markers::testing_support::sampleCamera()), 0);
  }

  // A session with one virtual camera per frame; the tracker set up with
  // `cameraFile` on the first.
  void startSession(const std::vector<std::string>& frames, const std::string& cameraFile) {
    std::vector<tracking_test::VirtualCamera> cameras;
    for (const auto& frame : frames) {
      const Picture picture =
          frame[0] == 'r'
              ? markers::testing_support::readPgm(markers::testing_support::renderedBoardFile(frame + ".pgm"))
              : markers::testing_support::paintedFrame(frame);
      cameras.push_back({frame, pngOf(frame, picture), "640x480@30"});
    }
    session_ = std::make_unique<tracking_test::HostSession>(cameras);
    ASSERT_TRUE(session_->started());
    ASSERT_TRUE(show(frames.front()));
    ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  }
  bool show(const std::string& frame) { return session_->connect(frame) && session_->stream(false); }

  static inline markers::testing_support::ScratchDir* dir_ = nullptr;
  static inline std::string sampleCameraFile_;
  std::unique_ptr<tracking_test::HostSession> session_;
};

class BoardExportCases : public BoardExports, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(BoardExportCases, GiveTheBoardCallsResult) {
  const ExportCase& c = GetParam();
  const bool rendered = c.frames.front()[0] == 'r';
  const std::string camera =
      rendered ? markers::testing_support::renderedBoardFile("camera_own_640x480.dat") : sampleCameraFile_;
  ASSERT_NO_FATAL_FAILURE(startSession(c.frames, camera));
  const std::string board = rendered ? markers::testing_support::renderedBoardFile(c.board) : dir_->file(c.board);
  ASSERT_EQ(tobrelLoadBoard(board.c_str()), 0);
  for (const auto& frame : c.frames) {
    ASSERT_TRUE(show(frame));
    ASSERT_GE(detectPatterns(kPictureThreshold - 1), 0) << frame;
  }
  BoardResult r;
  const int expectedUsed = static_cast<int>(std::count(c.used.begin(), c.used.end(), 1));
  ASSERT_EQ(r.query(0), expectedUsed);
  if (c.error < 0.0) {
    EXPECT_EQ(r.error, -9.0);
    EXPECT_EQ(r.position[0], kUntouched);
    EXPECT_EQ(r.entries[0], -5);
    return;
  }
  for (std::size_t i = 0; i < c.used.size(); ++i) EXPECT_EQ(r.entries[i], c.used[i]) << "entry " << i;
  EXPECT_EQ(r.entries[c.used.size()], -5);
  EXPECT_NEAR(r.error, c.error, kErrorTolerance * c.error);
  if (c.pose) expectHostPoseOf(r, *c.pose);
}

// Single frames, and sequences the history makes no difference to: the
// board call's results as the reference gives them.
const ExportCase kExportCases[] = {
    {"AllFourEntries",
     {"q4"},
     "q.dat",
     4.42571981364073,
     {1, 1, 1, 1},
     Pose{{{0.9999987600602509, 0.00012962630211332815, 0.001569418676520181, -0.7901399361459492},
           {0.0001315071569747417, -0.9999992732754663, -0.0011983965982409568, -0.8380301661984452},
           {0.0015692621922656302, 0.001198601502089632, -0.9999980503834051, 588.2286114223336}}}},
    {"OneEntry", {"q1"}, "q.dat", 1.3880933012813308, {0, 0, 0, 1}, {}},
    {"WeakRecordIgnored", {"q4lowcf"}, "q.dat", 4.326470684823757, {0, 1, 1, 1}, {}},
    {"PoorOwnPoseRejected", {"q4long"}, "q.dat", 4.264797065799051, {1, 0, 1, 1}, {}},
    {"LargeErrorStillFound", {"q4dup"}, "q.dat", 3005412.7245904086, {1, 1, 1, 1}, {}},
    {"LayoutThatDoesNotFit", {"q4"}, "q_s80.dat", 97.62600228646974, {1, 1, 1, 1}, {}},
    {"NotFound", {"blank"}, "q.dat", -1.0, {}, {}},
    {"TurnedBoard",
     {"q4rot"},
     "q.dat",
     4.432752471750152,
     {1, 1, 1, 1},
     Pose{{{0.0003067810433006468, 0.999996651779687, -0.002569496994888736, -0.8967599494848959},
           {0.9999944602336726, -0.0003152947414206686, -0.0033136220653612308, -0.8769115470232741},
           {-0.0033144211195151063, -0.0025684662040414905, -0.9999912087583577, 588.2141749033561}}}},
    {"TrackingFit",
     {"q4", "q4"},
     "q.dat",
     4.422462396439523,
     {1, 1, 1, 1},
     Pose{{{0.9999999684153003, 0.00013054891922156808, 0.00021477052494005562, -0.8332275598315669},
           {0.0001305841422418741, -0.9999999780263502, -0.00016399719872560228, -0.8053828432656386},
           {0.0002147491105637143, 0.0001640252391705781, -0.9999999634892696, 588.2335300651355}}}},
    {"TrackingKeptWhenFreshIsNotBetter", {"q4", "q4sh10"}, "q.dat", 20.62458962726921, {1, 1, 1, 1}, {}},
    {"FreshReplacesTracking", {"q4", "q4sh14"}, "q.dat", 34.561759815622, {1, 1, 1, 1}, {}},
    {"CheckTakesIdFromDuplicate", {"q4", "q4dup"}, "q.dat", 4.422462396439523, {1, 1, 1, 1}, {}},
    {"MovedMarkerLosesItsId", {"q4", "q4mv40"}, "q.dat", 4.297463358967388, {0, 1, 1, 1}, {}},
    {"SixFlatEntriesTilted",
     {"r1"},
     "boardA.dat",
     1.1756578123484591,
     {1, 1, 1, 1, 1, 1},
     Pose{{{0.9364591608975634, 0.14788971620172414, -0.3180768331909836, -163.38241959990222},
           {0.310844698461751, -0.7700520837315163, 0.5571313685110294, -143.0558118399516},
           {-0.16254172820926452, -0.6206032711664697, -0.7670930624169552, 873.4040793854697}}}},
    {"FoldedBoard",
     {"r2"},
     "boardB.dat",
     1.90514429577886,
     {1, 1, 1, 1, 1, 1},
     Pose{{{0.9620552229521058, -0.2132982700529752, 0.1701575622268425, -241.5586522117322},
           {-0.11198185238646888, -0.8773336422603488, -0.4666323444579096, -47.31694263570857},
           {0.24881682565025387, 0.4298715251683904, -0.8679289481995246, 832.9938993916021}}}},
    {"FoldedBoardPartlyHidden", {"r3"}, "boardB.dat", 1.2809346315863182, {0, 1, 1, 1, 1, 0}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoardExportCases, ::testing::ValuesIn(kExportCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardExports, ABoardIsLostTheFrameItsMarkersGo) {
  ASSERT_NO_FATAL_FAILURE(startSession({"q4", "blank"}, sampleCameraFile_));
  ASSERT_EQ(tobrelLoadBoard(dir_->file("q.dat").c_str()), 0);
  ASSERT_EQ(detectPatterns(100), 4);
  ASSERT_TRUE(show("blank"));
  // The single markers are remembered for two more calls; the board is not.
  EXPECT_EQ(detectPatterns(100), 4);
  BoardResult r;
  EXPECT_EQ(r.query(0), 0);
  EXPECT_EQ(r.error, -9.0);
}

TEST_F(BoardExports, CheckIdsOutputsAndLifetime) {
  BoardResult none;
  EXPECT_EQ(none.query(0), -1);
  ASSERT_NO_FATAL_FAILURE(startSession({"q4"}, sampleCameraFile_));
  EXPECT_EQ(tobrelLoadBoard(nullptr), -1);
  EXPECT_EQ(tobrelLoadBoard(dir_->file("absent.dat").c_str()), -1);
  ASSERT_EQ(tobrelLoadBoard(dir_->file("q.dat").c_str()), 0);
  ASSERT_EQ(tobrelLoadBoard(dir_->file("q_s80.dat").c_str()), 1);
  EXPECT_EQ(BoardResult().query(2), -1);
  EXPECT_EQ(BoardResult().query(-1), -1);
  // Loaded but not detected yet: not found.
  BoardResult before;
  EXPECT_EQ(before.query(0), 0);
  EXPECT_EQ(before.position[0], kUntouched);

  // Boards alone are patterns enough to detect.
  ASSERT_EQ(detectPatterns(100), 4);
  BoardResult two;
  ASSERT_EQ(two.query(0, 2), 4);
  EXPECT_EQ(two.entries[0], 1);
  EXPECT_EQ(two.entries[1], 1);
  EXPECT_EQ(two.entries[2], -5);
  EXPECT_EQ(tobrelGetBoardResult(1, nullptr, nullptr, nullptr, nullptr, 8), 4);
  EXPECT_EQ(tobrelGetBoardResult(1, nullptr, nullptr, nullptr, two.entries.data(), -3), 4);

  // The boards share their four slots: a single pattern loaded now is id 4.
  ASSERT_TRUE(loadPattern(dir_->file("patt.q0").c_str()));
  {
    std::vector<double> confidences(4);
    std::vector<float> positions(12), rotations(16), centres(8), corners(32);
    ASSERT_EQ(detectPatterns(100), 4);
    // The board's re-labelling stays in its copy: pattern 0 keeps its own record.
    EXPECT_EQ(getDetectionResultsByID(0, 0.5, 4, 80.0f, 0, confidences.data(), positions.data(), rotations.data(),
                                      centres.data(), corners.data()),
              1);
    EXPECT_LT(confidences[0], 1.0);
  }

  cleanupARToolkit();
  EXPECT_EQ(BoardResult().query(0), -1);
  EXPECT_EQ(BoardResult().query(1), -1);
  ASSERT_TRUE(initARToolkit(sampleCameraFile_.c_str(), 640, 480));
  ASSERT_EQ(tobrelLoadBoard(dir_->file("q.dat").c_str()), 0);
  ASSERT_EQ(detectPatterns(100), 4);
  EXPECT_EQ(BoardResult().query(0), 4);
  // A detection that cannot run leaves no result.
  session_->stop();
  EXPECT_EQ(detectPatterns(100), -1);
  EXPECT_EQ(BoardResult().query(0), 0);
}

TEST_F(BoardExports, LoadsFromAFolderWithSpacesAndLettersBeyondAscii) {
  ASSERT_NO_FATAL_FAILURE(startSession({"q4"}, sampleCameraFile_));
  const std::filesystem::path folder =
      platform::pathFromUtf8(dir_->file("")) / platform::pathFromUtf8("Board files/Tafel \xc3\xbc\xc3\xa9");
  std::filesystem::create_directories(folder);
  for (const char* name : {"q.dat", "patt.q0", "patt.q1", "patt.q2", "patt.q3"}) {
    std::filesystem::copy_file(platform::pathFromUtf8(dir_->file(name)), folder / name);
  }
  const std::string board = platform::utf8Path(folder / "q.dat");
  ASSERT_EQ(tobrelLoadBoard(board.c_str()), 0);
  ASSERT_EQ(detectPatterns(100), 4);
  BoardResult r;
  EXPECT_EQ(r.query(0), 4);
  EXPECT_NEAR(r.error, 4.42571981364073, kErrorTolerance * 4.4);
}

}  // namespace

namespace {

std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Markers of one id in the last detection.
int markersOf(int id) {
  std::vector<double> confidences(4);
  std::vector<float> positions(12), rotations(16), centres(8), corners(32);
  return getDetectionResultsByID(id, 0.5, 4, 80.0f, 0, confidences.data(), positions.data(), rotations.data(),
                                 centres.data(), corners.data());
}

// A host that anchors one marker of a board asks for the id its pattern got:
// the board's slot, by path or by contents.
TEST_F(BoardExports, APatternOfABoardLoadedAloneGetsTheBoardsSlot) {
  ASSERT_NO_FATAL_FAILURE(startSession({"q4"}, sampleCameraFile_));
  EXPECT_EQ(tobrelLoadPatternId(nullptr), -1);
  EXPECT_EQ(tobrelLoadPatternId(dir_->file("absent.patt").c_str()), -1);
  EXPECT_EQ(tobrelLoadPatternId(dir_->file("q.dat").c_str()), -1);
  const std::vector<unsigned char> q1 = fileBytes(dir_->file("patt.q1"));
  ASSERT_FALSE(q1.empty());
  EXPECT_EQ(tobrelLoadPatternIdFromMemory(nullptr, 10), -1);
  EXPECT_EQ(tobrelLoadPatternIdFromMemory(q1.data(), -1), -1);
  EXPECT_EQ(tobrelLoadPatternIdFromMemory(q1.data(), static_cast<int>(q1.size()) / 2), -1);

  // The board takes slots 0 to 3 (patt.q0 ... patt.q3).
  ASSERT_EQ(tobrelLoadBoard(dir_->file("q.dat").c_str()), 0);
  EXPECT_EQ(tobrelLoadPatternId(dir_->file("patt.q2").c_str()), 2);
  EXPECT_EQ(tobrelLoadPatternIdFromMemory(q1.data(), static_cast<int>(q1.size())), 1);
  // Loaded a second time, as loadPattern always did: a slot of its own.
  EXPECT_EQ(tobrelLoadPatternId(dir_->file("patt.q2").c_str()), 4);

  ASSERT_EQ(detectPatterns(100), 4);
  EXPECT_EQ(BoardResult().query(0), 4);
  EXPECT_EQ(markersOf(2), 1);
  EXPECT_EQ(markersOf(1), 1);

  // The rest of the 50 slots, then a refusal that loads nothing.
  for (int id = 5; id < 50; ++id) ASSERT_EQ(tobrelLoadPatternId(dir_->file("patt.q2").c_str()), id);
  EXPECT_EQ(tobrelLoadPatternId(dir_->file("patt.q2").c_str()), -1);
  EXPECT_EQ(tobrelLoadPatternIdFromMemory(q1.data(), static_cast<int>(q1.size())), -1);
  // The board's own slot needs no free one; a second load of it does.
  EXPECT_EQ(tobrelLoadPatternId(dir_->file("patt.q0").c_str()), 0);
  EXPECT_FALSE(loadPattern(dir_->file("patt.q0").c_str()));

  // Freed with the tracker: the ids start again at the board's.
  cleanupARToolkit();
  ASSERT_TRUE(initARToolkit(sampleCameraFile_.c_str(), 640, 480));
  EXPECT_EQ(tobrelLoadPatternIdFromMemory(q1.data(), static_cast<int>(q1.size())), 0);
  ASSERT_EQ(tobrelLoadBoard(dir_->file("q.dat").c_str()), 0);
  EXPECT_EQ(tobrelLoadPatternId(dir_->file("patt.q3").c_str()), 3);
}

}  // namespace
