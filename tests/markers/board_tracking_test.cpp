// The board call against known results: painted frames of a 2 x 2 board and
// rendered frames of a flat and a folded board, each frame detected with
// the history and the board called on the list right after (as ARToolKit's
// multi-marker module is driven), frames of a case in order from a fresh
// tracker. Then what the tracker itself does with boards: current records
// only, each board on its own copy, shared pattern slots.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markers/board_tracking.h"
#include "markers/tracker.h"
#include "tests/markers/board_fixtures.h"

namespace markers {
namespace {

using namespace testing_support;

constexpr double kUnchecked = std::numeric_limits<double>::quiet_NaN();
// Errors are given exactly; sin, cos and acos may differ by an ulp between
// C libraries, which the fit carries into the last digits.
constexpr double kErrorTolerance = 1e-9;  // relative
constexpr double kRotationTolerance = 1e-9;
constexpr double kTranslationTolerance = 1e-7;  // millimetres

using Pose = std::array<std::array<double, 4>, 3>;

// One row of the case tables below. The last three fields describe the state after the final
// frame, so the earlier frames of a sequence are checked through results alone. A results list
// shorter than frames leaves the remaining frames unchecked, and an empty pose skips the pose
// comparison.
struct BoardCase {
  const char* name;
  std::vector<std::string> frames;
  const char* boardFile;
  std::vector<double> results;  // per frame; kUnchecked where not given
  bool tracking;                // after the last frame
  // Indexed by board entry; the value is the index of the record matched to that entry, or -1. In
  // K10, {1, 3, 0, 2} says that entry 0 was found in record 1 and entry 2 in record 0.
  std::vector<int> visible;     // after the last frame
  std::optional<Pose> pose;     // after the last frame
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

// A tracker with the painted camera and board, driven frame by frame.
class BoardRun {
 public:
  // A constructor can't use the ASSERT macros, since they return from the function, so failures
  // are only recorded and the code goes on. That is why state_ is built only when a board was
  // loaded: layout() looks the board up by board_, which is then at least 0.
  BoardRun(const CameraParam& camera, const std::string& boardPath) {
    EXPECT_TRUE(tracker_.setCamera(camera));
    board_ = tracker_.loadBoard(boardPath);
    EXPECT_EQ(board_, 0);
    if (board_ >= 0) state_ = makeBoardState(layout());
  }
  const BoardLayout& layout() const { return tracker_.board(board_)->layout; }

  // Detects with the history, then calls the board on a copy of the list.
  double frame(const Picture& picture) {
    const MarkerInfo* list = nullptr;
    int count = 0;
    EXPECT_EQ(tracker_.detectMarkers(picture.view(), 100, &list, &count), 0);
    // The records are copied because trackBoard takes them through a writable pointer and may
    // relabel them, while the tracker hands its list out as const. The list includes records
    // carried over from earlier frames, so this board can be fitted on a blank frame: S6 still
    // expects 4.42 for the first two of them.
    list_.assign(list, list + count);
    // state_ goes in and comes back changed, and the next frame starts from it. Thus q4 gives
    // 4.42571981364073 as a first frame but 4.422462396439523 when it follows another q4.
    return trackBoard(tracker_.camera(), layout(), state_, list_.data(), count);
  }
  const BoardState& state() const { return state_; }
  const std::vector<MarkerInfo>& list() const { return list_; }
  Tracker& tracker() { return tracker_; }

 private:
  Tracker tracker_;
  int board_ = -1;
  BoardState state_;
  std::vector<MarkerInfo> list_;
};

void expectPose(const double actual[3][4], const Pose& expected) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[r][c], expected[r][c], kRotationTolerance) << r << "," << c;
    EXPECT_NEAR(actual[r][3], expected[r][3], kTranslationTolerance) << r << ",3";
  }
}

// A negative expectation stands for a board that is not found and must be met by exactly -1.0.
// Other errors get a tolerance scaled by their size: 4.43 may be off by about 4.4e-9, and the
// 3005412.7 of K6 by about 0.003. The NaN test comes first because NaN < 0.0 is false, and the
// value would otherwise reach EXPECT_NEAR, which fails on NaN.
void expectResult(double actual, double expected, const std::string& where) {
  if (std::isnan(expected)) return;
  if (expected < 0.0) {
    EXPECT_EQ(actual, -1.0) << where;
  } else {
    EXPECT_NEAR(actual, expected, kErrorTolerance * expected) << where;
  }
}

// Runs one table row on its own tracker and board state, so that no row depends on another. The
// frames must be played in the order given, because the history and the previous pose shape the
// later results. frameOf turns a frame name into a picture, which lets the painted and rendered
// suites share this code.
void runCase(const BoardCase& c, const CameraParam& camera, const std::string& boardPath,
             Picture (*frameOf)(const std::string&)) {
  BoardRun run(camera, boardPath);
  for (std::size_t f = 0; f < c.frames.size(); ++f) {
    const double result = run.frame(frameOf(c.frames[f]));
    expectResult(result, f < c.results.size() ? c.results[f] : kUnchecked, "frame " + c.frames[f]);
  }
  EXPECT_EQ(run.state().tracking, c.tracking);
  EXPECT_EQ(run.state().visible, c.visible);
  if (c.pose) expectPose(run.state().pose, *c.pose);
}

// Marker 0 has its corner at (190, 112) and side 96, so its blocks are 12 pixels wide and start at
// (214, 136). The K4 patch from (238, 160) to (262, 184) blackens the lower right 2 x 2 blocks,
// and entry 0 drops out. K6 blackens just one block, so the intact duplicate, record 4, wins and
// its wrong place ruins the fit. The S2 pair shows that acceptance depends on the state: an error
// of 10.917 leaves tracking off after a fresh fit but on when tracking was already under way.
const BoardCase kPaintedCases[] = {
    {"K1_AllFourEntries",
     {"q4"},
     "q.dat",
     {4.42571981364073},
     true,
     {0, 1, 2, 3},
     Pose{{{0.9999987600602509, 0.00012962630211332815, 0.001569418676520181, -0.7901399361459492},
           {0.0001315071569747417, -0.9999992732754663, -0.0011983965982409568, -0.8380301661984452},
           {0.0015692621922656302, 0.001198601502089632, -0.9999980503834051, 588.2286114223336}}}},
    {"K2_MissingEntry", {"q3"}, "q.dat", {4.293462946159228}, true, {0, 1, 2, -1}, {}},
    {"K3_OneEntryKeepsItsOwnError",
     {"q1"},
     "q.dat",
     {1.3880933012813308},
     true,
     {-1, -1, -1, 0},
     Pose{{{0.9999359781233281, -1.8252687012360047e-05, -0.01131544614155557, 1.0481190685261481},
           {-0.00011909213105554262, -0.9999602886840295, -0.008911053361777709, 1.2672228820758278},
           {-0.011314834139630532, 0.008911830440013209, -0.9998962715235021, 603.0795585298932}}}},
    {"K4_WeakRecordIgnored", {"q4lowcf"}, "q.dat", {4.326470684823757}, true, {-1, 1, 2, 3}, {}},
    {"K5_PoorOwnPoseRejected", {"q4long"}, "q.dat", {4.264797065799051}, true, {0, -1, 2, 3}, {}},
    {"K6_HigherConfidenceDuplicateTaken", {"q4dup"}, "q.dat", {3005412.7245904086}, false, {4, 1, 2, 3}, {}},
    {"K7_EqualDuplicatesFirstInList", {"q4dup2"}, "q.dat", {4.42571981364073}, true, {0, 1, 2, 3}, {}},
    {"K8_LayoutThatDoesNotFit",
     {"q4"},
     "q_s80.dat",
     {97.62600228646974},
     false,
     {0, 1, 2, 3},
     Pose{{{0.9999994635890535, 0.0001301636675339335, 0.0010275597426097163, -0.961256249269399},
           {0.000130969958087368, -0.999999683595705, -0.0007846370878864296, -0.9508376886228472},
           {0.0010274572862443581, 0.0007847712464549285, -0.9999991642324586, 687.49469503845}}}},
    {"K9_NotFound", {"blank"}, "q.dat", {-1.0}, false, {-1, -1, -1, -1}, {}},
    {"K10_TurnedBoard",
     {"q4rot"},
     "q.dat",
     {4.432752471750152},
     true,
     {1, 3, 0, 2},
     Pose{{{0.0003067810433006468, 0.999996651779687, -0.002569496994888736, -0.8967599494848959},
           {0.9999944602336726, -0.0003152947414206686, -0.0033136220653612308, -0.8769115470232741},
           {-0.0033144211195151063, -0.0025684662040414905, -0.9999912087583577, 588.2141749033561}}}},
    {"K11_MovedMarkerSpoilsFreshFit", {"q4mv40"}, "q.dat", {221.34272255062507}, false, {0, 1, 2, 3}, {}},
    {"S1_TrackingFit",
     {"q4", "q4"},
     "q.dat",
     {kUnchecked, 4.422462396439523},
     true,
     {0, 1, 2, 3},
     Pose{{{0.9999999684153003, 0.00013054891922156808, 0.00021477052494005562, -0.8332275598315669},
           {0.0001305841422418741, -0.9999999780263502, -0.00016399719872560228, -0.8053828432656386},
           {0.0002147491105637143, 0.0001640252391705781, -0.9999999634892696, 588.2335300651355}}}},
    {"S2_IsolatedShiftedFresh", {"q4sh6"}, "q.dat", {10.91740704806751}, false, {0, 1, 2, 3}, {}},
    {"S2_TrackingKeptBelowAcceptance",
     {"q4", "q4sh6"},
     "q.dat",
     {kUnchecked, 10.91744216685039},
     true,
     {0, 1, 2, 3},
     {}},
    {"S3_TrackingKeptWhenFreshIsNotBetter",
     {"q4", "q4sh10"},
     "q.dat",
     {kUnchecked, 20.62458962726921},
     false,
     {0, 1, 2, 3},
     Pose{{{0.9987870842042672, -0.011680979087176704, 0.04783215606997838, 1.70871660969488},
           {-0.009853850106448347, -0.999219309585447, -0.03825797942471853, -1.150839145119082},
           {0.048241704621804916, 0.03774024482097965, -0.9981224433184713, 580.5770167349634}}}},
    {"S4_FreshReplacesTracking", {"q4", "q4sh14"}, "q.dat", {kUnchecked, 34.561759815622}, false, {0, 1, 2, 3}, {}},
    {"S5_CheckTakesIdFromDuplicate", {"q4", "q4dup"}, "q.dat", {kUnchecked, 4.422462396439523}, true, {0, 1, 2, 3}, {}},
    {"S6_CarriedOverRecords",
     {"q4", "blank", "blank", "blank", "q4"},
     "q.dat",
     {4.42571981364073, 4.422462396439523, 4.422445426496145, -1.0, 4.42571981364073},
     true,
     {0, 1, 2, 3},
     {}},
    {"S7_OldLabelsKept",
     {"q4", "q4rot"},
     "q.dat",
     {kUnchecked, 4.254778886840696},
     true,
     {0, -1, 2, 3},
     Pose{{{0.9999147097646379, 6.542873887510625e-05, -0.013060203496883046, -1.056929737204623},
           {0.00019568734776664876, -0.9999502524858672, 0.009972675664650767, -0.5516213702836978},
           {-0.013058901284633061, -0.009974380809379735, -0.9998649792970588, 588.2862212903553}}}},
    {"S8_FlagOffAfterPoorFresh",
     {"q4sh6", "q4"},
     "q.dat",
     {10.91740704806751, 4.42571981364073},
     true,
     {0, 1, 2, 3},
     {}},
    {"S9_MovedMarkerLosesItsId",
     {"q4", "q4mv40"},
     "q.dat",
     {kUnchecked, 4.297463358967388},
     true,
     {-1, 1, 2, 3},
     Pose{{{0.999987688943232, -0.0005604894950130834, -0.004930295477952136, -0.7248384046356016},
           {-0.0005419045838027658, -0.9999927464616, 0.00377006148602599, -0.549821795512127},
           {-0.0049323727957230334, -0.003767343322866012, -0.9999807392259571, 588.6603139330296}}}},
    {"S10_BalancedCheckLeavesList",
     {"q0only", "p3ac"},
     "q.dat",
     {kUnchecked, 1.3802376895138413},
     true,
     {0, -1, -1, -1},
     {}},
};

class PaintedBoard : public ::testing::TestWithParam<BoardCase> {
 protected:
  static void SetUpTestSuite() { writeBlockBoards(*dir_); }
  static inline ScratchDir* dir_ = new ScratchDir;
};

TEST_P(PaintedBoard, GivesTheKnownResult) {
  const BoardCase& c = GetParam();
  runCase(c, sampleCamera(), dir_->file(c.boardFile), paintedFrame);
}

// The case name becomes the last part of the test name, so it must be unique in its table and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PaintedBoard, ::testing::ValuesIn(kPaintedCases),
                         [](const auto& info) { return std::string(info.param.name); });

Picture renderedFrame(const std::string& name) { return readPgm(renderedBoardFile(name + ".pgm")); }

// These boards have six entries, so visible has six values. In R3, entries 0 and 5 have no record,
// and records 0 to 3 belong to entries 1 to 4. R4 plays r5 after r4, so its second fit starts from
// the state the first one left and sees records the history still holds.
const BoardCase kRenderedCases[] = {
    {"R1_SixFlatEntriesTilted",
     {"r1"},
     "boardA.dat",
     {1.1756578123484591},
     true,
     {0, 1, 2, 3, 4, 5},
     Pose{{{0.9364591608975634, 0.14788971620172414, -0.3180768331909836, -163.38241959990222},
           {0.310844698461751, -0.7700520837315163, 0.5571313685110294, -143.0558118399516},
           {-0.16254172820926452, -0.6206032711664697, -0.7670930624169552, 873.4040793854697}}}},
    {"R2_FoldedBoardFirstGuessFromTurnedEntry",
     {"r2"},
     "boardB.dat",
     {1.90514429577886},
     true,
     {3, 2, 5, 0, 4, 1},
     Pose{{{0.9620552229521058, -0.2132982700529752, 0.1701575622268425, -241.5586522117322},
           {-0.11198185238646888, -0.8773336422603488, -0.4666323444579096, -47.31694263570857},
           {0.24881682565025387, 0.4298715251683904, -0.8679289481995246, 832.9938993916021}}}},
    {"R3_FirstGuessFromFoldedEntry",
     {"r3"},
     "boardB.dat",
     {1.2809346315863182},
     true,
     {-1, 0, 1, 2, 3, -1},
     Pose{{{0.3150474104041704, 0.6452864843524513, -0.6959529311021543, -29.66271959407446},
           {0.8339451369899076, -0.5382868695754637, -0.12158435151585796, -226.11464278092137},
           {-0.4530790633967877, -0.5420817273757724, -0.7077194099053582, 859.6102903250722}}}},
    {"R4_HiddenEntryFromCarriedOverRecord",
     {"r4", "r5"},
     "boardB.dat",
     {1.4947410494461328, 1.9038811918364},
     true,
     {-1, 2, -1, 0, 3, 1},
     Pose{{{0.8417952584564745, -0.39939565942774174, 0.363130623977759, -221.68251574145984},
           {-0.37148898704475874, -0.9167117112103702, -0.1470903499017318, 5.880516089386553},
           {0.3916333429940004, -0.011079068554447291, -0.9200546608192959, 619.7678386379821}}}},
};

class RenderedBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(RenderedBoard, GivesTheKnownResult) {
  const BoardCase& c = GetParam();
  CameraParam camera;
  ASSERT_EQ(loadCameraParam(renderedBoardFile("camera_own_640x480.dat"), camera), 0);
  runCase(c, camera, renderedBoardFile(c.boardFile), renderedFrame);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderedBoard, ::testing::ValuesIn(kRenderedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardDerivedData, MatchesTheFileLayout) {
  BoardRun run(sampleCamera(), [] {
    // The static keeps the directory object alive after the lambda has returned, while the
    // BoardRun constructor is still reading files through the returned path.
    static ScratchDir dir;
    writeBlockBoards(dir);
    return dir.file("q.dat");
  }());
  const BoardEntry& e0 = run.layout().entries[0];
  // Entry 0 is centred at (-65, 65) and is 80 mm wide, so its corners lie 40 mm to each side: -65
  // - 40 = -105 and 65 + 40 = 105. They run from the upper left through the upper right and lower
  // right to the lower left, with y pointing up. Whole numbers of this size are exact in a double,
  // so the comparison can be exact.
  const double points[4][3] = {{-105, 105, 0}, {-25, 105, 0}, {-25, 25, 0}, {-105, 25, 0}};
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(e0.points[k][a], points[k][a]);
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(run.layout().entries[i].slot, i);

  CameraParam camera;
  ASSERT_EQ(loadCameraParam(renderedBoardFile("camera_own_640x480.dat"), camera), 0);
  BoardRun folded(camera, renderedBoardFile("boardB.dat"));
  const BoardEntry& e3 = folded.layout().entries[3];
  // Entry 3 is turned 30 degrees about y, with its centre near (307.94, 0, 45). The inverse holds
  // the transposed rotation, and the centre taken through it with its sign changed: -(0.8660 *
  // 307.94 + 0.5 * 45) = -289.19 in the first row.
  const double inverse[3][4] = {{0.8660254037766579, 0, 0.4999999999865234, -289.1858428674189},
                                {0, 1, 0, 0},
                                {-0.4999999999865234, 0, 0.8660254037766579, 114.99999999620037}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_DOUBLE_EQ(e3.inverse[r][c], inverse[r][c]) << r << "," << c;
  }
  // The same entry's corners in board coordinates. Half a side along its turned x axis is 40 *
  // (0.8660, 0, 0.5) = (34.64, 0, 20), so the left corners lie at x = 307.94 - 34.64 = 273.30 and
  // z = 45 - 20 = 25.
  const double folds[4][3] = {
      {273.3012701886, 40, 25}, {342.5833024926, 40, 65}, {342.5833024926, -40, 65}, {273.3012701886, -40, 25}};
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(e3.points[k][a], folds[k][a], 1e-9);
  }
}

// The tracker's own boards: computed by every detection on the current
// frame's records, each on its own copy.
class TrackerBoards : public ::testing::Test {
 protected:
  void SetUp() override {
    writeBlockBoards(dir_);
    ASSERT_TRUE(tracker_.setCamera(sampleCamera()));
    ASSERT_EQ(tracker_.loadBoard(dir_.file("q.dat")), 0);
  }
  double detect(const std::string& frame) {
    const Picture picture = paintedFrame(frame);
    EXPECT_EQ(tracker_.detectMarkers(picture.view(), 100, &list_, &count_), 0);
    return tracker_.board(0)->error;
  }
  ScratchDir dir_;
  Tracker tracker_;
  const MarkerInfo* list_ = nullptr;
  int count_ = 0;
};

// The counterpart of S6: there the same blank frame after q4 still gives 4.42, because the
// carried-over records are passed to the board.
TEST_F(TrackerBoards, SeeTheCurrentFrameOnly) {
  EXPECT_NEAR(detect("q4"), 4.42571981364073, kErrorTolerance);
  // The history still lists the four markers, but the board is gone.
  EXPECT_EQ(detect("blank"), -1.0);
  EXPECT_EQ(count_, 4);
  EXPECT_EQ(tracker_.board(0)->state.visible, (std::vector<int>{-1, -1, -1, -1}));
  // Found afresh: the same result as the first frame's.
  EXPECT_NEAR(detect("q4"), 4.42571981364073, kErrorTolerance);
}

TEST_F(TrackerBoards, RelabelOnlyTheirOwnCopy) {
  ASSERT_EQ(tracker_.loadBoard(dir_.file("q.dat")), 1);
  detect("q4");
  // The check from the previous pose takes id 0 from the duplicate and
  // gives entry 0's weak record confidence 1.0, in the board's copy.
  EXPECT_NEAR(detect("q4dup"), 4.422462396439523, kErrorTolerance);
  ASSERT_EQ(count_, 5);
  EXPECT_EQ(list_[4].id, 0);
  EXPECT_LT(list_[0].cf, 1.0);
  // The second board saw the same list, not the first board's labels.
  EXPECT_EQ(tracker_.board(1)->error, tracker_.board(0)->error);
  EXPECT_EQ(tracker_.board(1)->state.visible, tracker_.board(0)->state.visible);
  expectPose(tracker_.board(1)->pose, [&] {
    Pose p;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) p[r][c] = tracker_.board(0)->pose[r][c];
    return p;
  }());
}

TEST_F(TrackerBoards, AreNotFoundAfterAFailedDetection) {
  // The board must be found first, so that the -1.0 below can only come from the failed detection
  // and not from the initial state.
  ASSERT_GE(detect("q4"), 0.0);
  const Picture wrongSize(320, 240);
  EXPECT_EQ(tracker_.detectMarkers(wrongSize.view(), 100, &list_, &count_), -1);
  EXPECT_EQ(tracker_.board(0)->error, -1.0);
}

TEST_F(TrackerBoards, StartAfreshAfterAModeChange) {
  detect("q4");
  // The flag must be on first, or the check after setMode would pass without any reset. No frame
  // is detected in between, so setMode itself has to clear it.
  ASSERT_TRUE(tracker_.board(0)->state.tracking);
  tracker_.setMode(TrackingMode::kRefined);
  EXPECT_FALSE(tracker_.board(0)->state.tracking);
}

}  // namespace
}  // namespace markers
