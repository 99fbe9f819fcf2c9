// The marker-tracking exports end to end, as a host calls them: rendered
// marker scenes written to PNG and streamed by a virtual camera, a camera
// file and pattern files written by the tracker's own writers.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include "markers/camera_param.h"
#include "markers/pose.h"
#include "markers/tracker.h"
#include "platform/environment.h"
#include "plugin/UnityTobrel.h"
#include "tests/support/fifo.h"
#include "tests/tracking/host_result_arrays.h"
#include "tests/tracking/tracking_scene.h"

namespace {

using namespace tracking_test;

constexpr double kMarkerWidth = 80.0;
// Fitted corners against the rendered truth, working-image pixels.
constexpr double kCornerTolerance = 1.5;
// Region centroid against the centre of the true corners (a tilted ring's
// centroid is not its projected centre), working-image pixels.
constexpr double kCentreTolerance = 4.0;
// Pose position against the truth, relative to the distance.
constexpr double kPositionTolerance = 0.03;
// |cos| of half the angle between fitted and true rotation.
constexpr double kRotationAgreement = 0.995;

// Results of one getDetectionResultsByID call with room for `capacity`.
struct Results : HostResultArrays {
  explicit Results(int capacity) : HostResultArrays(capacity) {}
  int query(int patternId, double minConfidence, int maxResults, float width = kMarkerWidth) {
    count = getDetectionResultsByID(patternId, minConfidence, maxResults, width, 12345, confidences.data(),
                                    positions.data(), rotations.data(), centres.data(), corners.data());
    return count;
  }
  bool operator==(const Results&) const = default;
  int count = 0;
};

using Pose = std::array<std::array<double, 4>, 3>;

// What the host should see for a true pose: position (-1.5 tx, -1.5 ty,
// tz), rotation (qx, qy, -qz, qw) of the tracker's quaternion.
void expectHostPose(const Results& r, int k, const Pose& truth, double positionTolerance = kPositionTolerance,
                    double rotationAgreement = kRotationAgreement) {
  const double distance = std::hypot(truth[0][3], truth[1][3], truth[2][3]);
  EXPECT_NEAR(r.positions[3 * k + 0], -1.5 * truth[0][3], 1.5 * positionTolerance * distance);
  EXPECT_NEAR(r.positions[3 * k + 1], -1.5 * truth[1][3], 1.5 * positionTolerance * distance);
  EXPECT_NEAR(r.positions[3 * k + 2], truth[2][3], positionTolerance * distance);
  double t[3][4];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = truth[i][j];
  double q[4], p[3];
  ASSERT_EQ(markers::transformToQuatPos(t, q, p), 0);
  const double expected[4] = {q[0], q[1], -q[2], q[3]};
  double dot = 0.0;
  for (int i = 0; i < 4; ++i) dot += expected[i] * r.rotations[4 * k + i];
  EXPECT_GT(std::abs(dot), rotationAgreement) << "result " << k;
}

// The corners of result k against the true outer corners (observed pixels
// of a width x height picture) scaled to the working size and made ideal
// with the working camera, in any cyclic order; the centre near theirs.
void expectCorners(const Results& r, int k, const sim::MarkerTruth& truth, int frameWidth, int frameHeight,
                   int workWidth, int workHeight, double cornerTolerance = kCornerTolerance) {
  const double sx = static_cast<double>(workWidth) / frameWidth;
  const double sy = static_cast<double>(workHeight) / frameHeight;
  const markers::CameraParam working = markers::changeCameraSize(sceneCamera(), workWidth, workHeight);
  double ideal[4][2];
  double cx = 0.0, cy = 0.0;
  for (int c = 0; c < 4; ++c) {
    // Pixel centres: x_work + 0.5 = (x_frame + 0.5) * s.
    const double ox = (truth.corners[c][0] + 0.5) * sx - 0.5;
    const double oy = (truth.corners[c][1] + 0.5) * sy - 0.5;
    cx += ox / 4.0;
    cy += oy / 4.0;
    markers::observedToIdeal(working.dist, ox, oy, ideal[c][0], ideal[c][1]);
  }
  // The detector numbers corners from where its contour starts: find the
  // rotation of the truth that fits corner 0.
  int start = 0;
  double best = std::numeric_limits<double>::max();
  for (int c = 0; c < 4; ++c) {
    const double d = std::hypot(r.corners[8 * k] - ideal[c][0], r.corners[8 * k + 1] - ideal[c][1]);
    if (d < best) best = d, start = c;
  }
  const int direction =
      std::hypot(r.corners[8 * k + 2] - ideal[(start + 1) % 4][0], r.corners[8 * k + 3] - ideal[(start + 1) % 4][1]) <
              std::hypot(r.corners[8 * k + 2] - ideal[(start + 3) % 4][0],
                         r.corners[8 * k + 3] - ideal[(start + 3) % 4][1])
          ? 1
          : 3;
  for (int c = 0; c < 4; ++c) {
    const int t = (start + direction * c) % 4;
    EXPECT_NEAR(r.corners[8 * k + 2 * c], ideal[t][0], cornerTolerance) << "corner " << c;
    EXPECT_NEAR(r.corners[8 * k + 2 * c + 1], ideal[t][1], cornerTolerance) << "corner " << c;
  }
  EXPECT_NEAR(r.centres[2 * k], cx, kCentreTolerance);
  EXPECT_NEAR(r.centres[2 * k + 1], cy, kCentreTolerance);
}

std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Two markers of two patterns, tilted and spun.
struct TwoMarkerScene {
  TwoMarkerScene() {
    poses = {markerPose(-70, -25, 520, 25, 10), markerPose(80, 35, 560, -20, -35)};
    markers = {sceneMarker(patternCells(0), kMarkerWidth, poses[0]),
               sceneMarker(patternCells(1), kMarkerWidth, poses[1])};
  }
  std::string png(int width = 640, int height = 480) {
    return writeScenePng("two-" + std::to_string(width), markers, &truth, width, height);
  }
  std::vector<Pose> poses;
  std::vector<sim::SceneMarker> markers;
  std::vector<sim::MarkerTruth> truth;
};

class TrackingExports : public ::testing::Test {
 protected:
  void SetUp() override {
    cameraFile = writeSceneCamera();
    patternA = writePatternFile(0);
    patternB = writePatternFile(1);
    ASSERT_FALSE(cameraFile.empty());
    ASSERT_FALSE(patternA.empty());
    ASSERT_FALSE(patternB.empty());
  }
  // Patterns a case loaded without a session to tear them down would be
  // the next case's in a run of the whole program in one process.
  void TearDown() override { cleanupARToolkit(); }
  // A session streaming `png` (one mode, 640 x 480 unless given).
  std::unique_ptr<HostSession> streamPng(const std::string& png, bool colour, const std::string& modes = "640x480@30") {
    auto session = std::make_unique<HostSession>(std::vector<VirtualCamera>{{"scene", png, modes}});
    EXPECT_TRUE(session->started());
    EXPECT_TRUE(session->connect("scene"));
    EXPECT_TRUE(session->stream(colour));
    return session;
  }
  void loadBoth() {
    ASSERT_TRUE(loadPattern(patternA.c_str()));
    ASSERT_TRUE(loadPattern(patternB.c_str()));
  }
  // The two-marker scene streaming in colour, the tracker set up at
  // 640 x 480 with both patterns.
  std::unique_ptr<HostSession> trackTwoMarkersInColour(TwoMarkerScene& scene) {
    auto session = streamPng(scene.png(), true);
    EXPECT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
    loadBoth();
    return session;
  }
  // A session offering the two-marker scene and a blank picture, streaming
  // the scene in colour, with the tracker set up and both markers found.
  void findBothBesideABlankCamera(std::unique_ptr<HostSession>& session) {
    TwoMarkerScene scene;
    session = std::make_unique<HostSession>(std::vector<VirtualCamera>{
        {"scene", scene.png(), "640x480@30"}, {"blank", writeScenePng("blank", {}), "640x480@30"}});
    ASSERT_TRUE(session->connect("scene"));
    ASSERT_TRUE(session->stream(true));
    ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
    loadBoth();
    ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  }
  // With pattern B alone loaded (id 0) on the two-marker scene, `calls`
  // detections each find B where `b` (B's result under id 1) was, and no
  // pattern 1.
  static void expectOnlyBAsPatternZero(const Results& b, int calls) {
    for (int call = 0; call < calls; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
      Results nowZero(2);
      // A resembles B a little (about 0.57) but never as well as it matched A.
      ASSERT_EQ(nowZero.query(0, 0.7, 2), 1) << "only B is pattern 0";
      EXPECT_NEAR(nowZero.centres[0], b.centres[0], 1.0);
      EXPECT_NEAR(nowZero.centres[1], b.centres[1], 1.0);
      EXPECT_EQ(Results(2).query(1, 0.0, 2), 0) << "no pattern 1 is loaded";
    }
  }
  std::string cameraFile, patternA, patternB;
};

// ---- Both paths find the markers, with corners and poses of the truth ----

enum class Path { Fixed, Adaptive };

// Cases print as their names.
template <class Case>
void printName(const Case& c, std::ostream* os) {
  *os << c.name;
}

struct DetectionCase {
  const char* name;
  Path path;
  int workWidth;
  int workHeight;
  int blockSize;  // adaptive: about two border widths
};
void PrintTo(const DetectionCase& c, std::ostream* os) { printName(c, os); }

class MarkersFound : public TrackingExports, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(MarkersFound, WithCornersAndPosesOfTheTruth) {
  const DetectionCase c = GetParam();
  TwoMarkerScene scene;
  const bool colour = c.path == Path::Adaptive;
  // The fixed path reads a grey frame of the working size.
  const int frameWidth = colour ? 640 : c.workWidth;
  const int frameHeight = colour ? 480 : c.workHeight;
  const std::string modes = std::to_string(frameWidth) + "x" + std::to_string(frameHeight) + "@30";
  auto session = streamPng(scene.png(frameWidth, frameHeight), colour, modes);
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), c.workWidth, c.workHeight));
  loadBoth();

  const int found = c.path == Path::Adaptive ? detectPatternsUsingAdaptiveThreshold(c.blockSize, 7.0f, 0, false)
                                             : detectPatterns(100);
  EXPECT_EQ(found, 2);
  for (int id = 0; id < 2; ++id) {
    SCOPED_TRACE("pattern " + std::to_string(id));
    Results r(4);
    ASSERT_EQ(r.query(id, 0.5, 4), 1);
    EXPECT_GT(r.confidences[0], 0.7);
    EXPECT_LE(r.confidences[0], 1.0);
    expectCorners(r, 0, scene.truth[id], frameWidth, frameHeight, c.workWidth, c.workHeight);
    expectHostPose(r, 0, scene.poses[id]);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MarkersFound,
                         ::testing::Values(DetectionCase{"FixedFullSize", Path::Fixed, 640, 480, 0},
                                           DetectionCase{"FixedOddWidth", Path::Fixed, 643, 482, 0},
                                           DetectionCase{"AdaptiveFullSize", Path::Adaptive, 640, 480, 71},
                                           DetectionCase{"AdaptiveHalfSize", Path::Adaptive, 320, 240, 35},
                                           DetectionCase{"AdaptiveOddWidth", Path::Adaptive, 427, 320, 47},
                                           DetectionCase{"AdaptiveAboveOneMegapixel", Path::Adaptive, 1280, 960, 141}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackingExports, ANearMarkerAt1920x1080IsFound) {
  // The marker's square covers about 200,000 pixels, its black border about
  // 150,000: more than the 100,000 at which smaller working sizes stop.
  const Pose pose = markerPose(10, -5, 370, 10, 15);
  std::vector<sim::MarkerTruth> truth;
  const std::string png =
      writeScenePng("near-hd", {sceneMarker(patternCells(0), kMarkerWidth, pose)}, &truth, 1920, 1080);
  ASSERT_EQ(truth.size(), 1u);
  double area = 0.0;  // of the true outline (shoelace)
  for (int k = 0; k < 4; ++k) {
    const auto& a = truth[0].corners[k];
    const auto& b = truth[0].corners[(k + 1) % 4];
    area += 0.5 * (a[0] * b[1] - b[0] * a[1]);
  }
  ASSERT_GT(0.75 * std::abs(area), 140000.0);
  auto session = streamPng(png, false, "1920x1080@30");
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 1920, 1080));
  loadBoth();
  ASSERT_EQ(detectPatterns(100), 1);
  Results r(2);
  ASSERT_EQ(r.query(0, 0.5, 2), 1);
  expectCorners(r, 0, truth[0], 1920, 1080, 1920, 1080);
  expectHostPose(r, 0, pose);
}

// ---- The refined tracking mode ----

TEST_F(TrackingExports, TrackingModeIsExactAtLoadAndAfterReleaseAndTakesOnlyItsValues) {
  EXPECT_EQ(tobrelTrackingMode(), 0);
  for (const int refused : {-1, 2, 7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_FALSE(tobrelSetTrackingMode(refused)) << refused;
    EXPECT_EQ(tobrelTrackingMode(), 0);
  }
  EXPECT_TRUE(tobrelSetTrackingMode(1));
  EXPECT_EQ(tobrelTrackingMode(), 1);
  EXPECT_FALSE(tobrelSetTrackingMode(2));
  EXPECT_EQ(tobrelTrackingMode(), 1);
  {
    // A whole host run: cleanupARToolkit keeps the mode, release ends it.
    TwoMarkerScene scene;
    auto session = streamPng(scene.png(), true);
    ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
    cleanupARToolkit();
    EXPECT_EQ(tobrelTrackingMode(), 1);
  }
  EXPECT_EQ(tobrelTrackingMode(), 0);
  EXPECT_TRUE(tobrelSetTrackingMode(0));
  EXPECT_EQ(tobrelTrackingMode(), 0);
}

// The refined mode's corners against the truth, working pixels, and its
// pose position against the truth, relative to the distance.
constexpr double kRefinedCornerTolerance = 0.3;
constexpr double kRefinedPositionTolerance = 0.005;
constexpr double kRefinedRotationAgreement = 0.99995;  // |cos| of half the angle: 0.8 degrees

struct RefinedCase {
  const char* name;
  Path path;
};
void PrintTo(const RefinedCase& c, std::ostream* os) { printName(c, os); }

class RefinedMode : public TrackingExports, public ::testing::WithParamInterface<RefinedCase> {};

TEST_P(RefinedMode, IdentifiesLikeTheExactModeAndPlacesTheMarkersOnTheTruth) {
  TwoMarkerScene scene;
  const bool adaptive = GetParam().path == Path::Adaptive;
  auto session = streamPng(scene.png(), adaptive);
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  const auto detect = [adaptive] {
    return adaptive ? detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false) : detectPatterns(100);
  };
  ASSERT_EQ(detect(), 2);
  std::vector<Results> exact(2, Results(1));
  for (int id = 0; id < 2; ++id) ASSERT_EQ(exact[id].query(id, 0.5, 1), 1);

  ASSERT_TRUE(tobrelSetTrackingMode(1));
  // Results already detected are not recomputed.
  Results unchanged(1);
  ASSERT_EQ(unchanged.query(0, 0.5, 1), 1);
  EXPECT_EQ(unchanged, exact[0]);

  ASSERT_EQ(detect(), 2);
  const markers::CameraParam camera = sceneCamera();
  for (int id = 0; id < 2; ++id) {
    SCOPED_TRACE("pattern " + std::to_string(id));
    Results r(1);
    ASSERT_EQ(r.query(id, 0.5, 1), 1);
    EXPECT_EQ(r.confidences[0], exact[id].confidences[0]);
    // The centre is the marker's middle as the lens shows it.
    const Pose& pose = scene.poses[id];
    double h[3];
    for (int row = 0; row < 3; ++row) {
      h[row] = camera.mat[row][0] * pose[0][3] + camera.mat[row][1] * pose[1][3] + camera.mat[row][2] * pose[2][3];
    }
    double middle[2];
    markers::idealToObserved(camera.dist, h[0] / h[2], h[1] / h[2], middle[0], middle[1]);
    expectCorners(r, 0, scene.truth[id], 640, 480, 640, 480, kRefinedCornerTolerance);
    EXPECT_NEAR(r.centres[0], middle[0], kRefinedCornerTolerance);
    EXPECT_NEAR(r.centres[1], middle[1], kRefinedCornerTolerance);
    expectHostPose(r, 0, pose, kRefinedPositionTolerance, kRefinedRotationAgreement);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RefinedMode,
                         ::testing::Values(RefinedCase{"Fixed", Path::Fixed}, RefinedCase{"Adaptive", Path::Adaptive}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Selection by id, confidence and count; the array layout ----

TEST_F(TrackingExports, SelectsByIdConfidenceAndCountInListOrder) {
  // Two copies of pattern A, one of B, and a square with a blank interior.
  const std::vector<Pose> poses = {markerPose(-150, -90, 650, 20, 5), markerPose(150, -90, 650, -20, 15),
                                   markerPose(-150, 100, 650, 15, -20), markerPose(150, 100, 650, -15, 30)};
  const cv::Mat blank(16, 16, CV_8UC1, cv::Scalar(255));
  std::vector<sim::MarkerTruth> truth;
  const std::string png = writeScenePng(
      "four",
      {sceneMarker(patternCells(0), kMarkerWidth, poses[0]), sceneMarker(patternCells(0), kMarkerWidth, poses[1]),
       sceneMarker(patternCells(1), kMarkerWidth, poses[2]), sceneMarker(blank, kMarkerWidth, poses[3])},
      &truth);
  auto session = streamPng(png, true);
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(61, 7.0f, 0, false), 4);

  Results a(3);
  ASSERT_EQ(a.query(0, 0.5, 3), 2);
  // Both copies, side by side: result 1 in elements 3.., 4.., 2.., 8.. .
  const int first = a.centres[0] < a.centres[2] ? 0 : 1;
  expectCorners(a, first, truth[0], 640, 480, 640, 480);
  expectCorners(a, 1 - first, truth[1], 640, 480, 640, 480);
  expectHostPose(a, first, poses[0]);
  expectHostPose(a, 1 - first, poses[1]);
  EXPECT_EQ(a.confidences[2], kUntouchedConfidence);
  EXPECT_EQ(a.positions[6], kUntouched);
  EXPECT_EQ(a.rotations[8], kUntouched);
  EXPECT_EQ(a.centres[4], kUntouched);
  EXPECT_EQ(a.corners[16], kUntouched);

  // maxResults 1: the first in list order, nothing after it.
  Results one(2);
  ASSERT_EQ(one.query(0, 0.5, 1), 1);
  EXPECT_EQ(one.confidences[0], a.confidences[0]);
  EXPECT_EQ(one.corners[0], a.corners[0]);
  EXPECT_EQ(one.confidences[1], kUntouchedConfidence);
  EXPECT_EQ(Results(2).query(0, 0.5, 0), 0);
  // Missing arrays: nothing is written anywhere.
  Results missing(2);
  EXPECT_EQ(getDetectionResultsByID(0, 0.5, 2, kMarkerWidth, 0, missing.confidences.data(), missing.positions.data(),
                                    nullptr, missing.centres.data(), missing.corners.data()),
            0);
  EXPECT_EQ(missing, Results(2));

  // A confidence equal to the minimum is not above it.
  const double lower = std::min(a.confidences[0], a.confidences[1]);
  const double higher = std::max(a.confidences[0], a.confidences[1]);
  Results strict(2);
  EXPECT_EQ(strict.query(0, lower, 2), lower == higher ? 0 : 1);
  EXPECT_EQ(Results(2).query(0, higher, 2), 0);

  Results b(2);
  EXPECT_EQ(b.query(1, 0.5, 2), 1);
  expectCorners(b, 0, truth[2], 640, 480, 640, 480);
  EXPECT_EQ(Results(2).query(2, 0.0, 2), 0) << "no marker of an unloaded id";

  // The blank square matched no pattern well enough: listed with id -1.
  Results unmatched(2);
  ASSERT_EQ(unmatched.query(-1, -2.0, 2), 1);
  EXPECT_LT(unmatched.confidences[0], 0.5);
  expectCorners(unmatched, 0, truth[3], 640, 480, 640, 480);
  EXPECT_EQ(Results(2).query(-1, unmatched.confidences[0], 2), 0);
}

TEST_F(TrackingExports, ReportsTranslationTwoMinusOneFiftyAsMinusThreeOneAndAHalfFifty) {
  // A marker of side 8 whose centre is at (2, -1, 50) in the camera frame.
  const Pose pose = markerPose(2, -1, 50, 25, 0);
  const std::string png = writeScenePng("example", {sceneMarker(patternCells(0), 8.0, pose)});
  auto session = streamPng(png, true);
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  ASSERT_TRUE(loadPattern(patternA.c_str()));
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 1);
  Results r(1);
  ASSERT_EQ(r.query(0, 0.5, 1, 8.0f), 1);
  EXPECT_NEAR(r.positions[0], -3.0, 0.15);
  EXPECT_NEAR(r.positions[1], 1.5, 0.15);
  EXPECT_NEAR(r.positions[2], 50.0, 1.0);
  expectHostPose(r, 0, pose);
  // The unit of positions is that of the width given.
  Results doubled(1);
  ASSERT_EQ(doubled.query(0, 0.5, 1, 16.0f), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(doubled.positions[i], 2.0 * r.positions[i], 1e-3);
}

TEST_F(TrackingExports, AMarkerFacingTheCameraGetsItsOwnRotation) {
  // Facing the camera, spun by 30 degrees: a half turn about the axis
  // (cos 15, -sin 15, 0), where the quaternion's scalar part is near 0 and
  // its trace formula is at its edge.
  const Pose pose = markerPose(10, -5, 500, 0, 30);
  const std::string png = writeScenePng("facing", {sceneMarker(patternCells(0), kMarkerWidth, pose)});
  auto session = streamPng(png, true);
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  ASSERT_TRUE(loadPattern(patternA.c_str()));
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 1);
  Results r(1);
  ASSERT_EQ(r.query(0, 0.5, 1), 1);
  const double half = 15.0 * 3.14159265358979323846 / 180.0;
  const double expected[4] = {std::cos(half), -std::sin(half), 0.0, 0.0};
  double dot = 0.0;
  for (int i = 0; i < 4; ++i) dot += expected[i] * r.rotations[i];
  EXPECT_GT(std::abs(dot), kRotationAgreement);
  EXPECT_NEAR(r.positions[0], -15.0, 1.5 * kPositionTolerance * 500);
  EXPECT_NEAR(r.positions[1], 7.5, 1.5 * kPositionTolerance * 500);
  EXPECT_NEAR(r.positions[2], 500.0, kPositionTolerance * 500);
}

TEST_F(TrackingExports, AFaceOnMarkerThroughAnIdealLensGetsItsOwnRotation) {
  // Seen exactly face-on through a lens without distortion (fixed path on
  // the grey frame), the fitted rotation is the half turn about x: its
  // trace plus one is 0, where the trace formula of the quaternion gives up.
  const std::string camera = writeDistortionFreeCamera();
  const Pose pose = markerPose(10, -5, 500, 0, 0);
  const std::string png =
      writeScenePngThrough(distortionFreeCamera(), "face-on", {sceneMarker(patternCells(0), kMarkerWidth, pose)});
  auto session = streamPng(png, false);
  ASSERT_TRUE(initARToolkit(camera.c_str(), 640, 480));
  ASSERT_TRUE(loadPattern(patternA.c_str()));
  ASSERT_EQ(detectPatterns(100), 1);
  Results r(1);
  ASSERT_EQ(r.query(0, 0.5, 1), 1);
  EXPECT_NEAR(std::abs(r.rotations[0]), 1.0, 1e-3) << "a half turn about x";
  EXPECT_NEAR(r.rotations[3], 0.0, 0.05);
  EXPECT_NEAR(r.positions[0], -15.0, 1.5 * kPositionTolerance * 500);
  EXPECT_NEAR(r.positions[1], 7.5, 1.5 * kPositionTolerance * 500);
  EXPECT_NEAR(r.positions[2], 500.0, kPositionTolerance * 500);
}

// ---- History, refusals and what survives teardown ----

TEST_F(TrackingExports, RemembersAVanishedMarkerForTwoCallsAcrossBothPaths) {
  std::unique_ptr<HostSession> session;
  ASSERT_NO_FATAL_FAILURE(findBothBesideABlankCamera(session));
  Results seen(2);
  ASSERT_EQ(seen.query(0, 0.5, 2), 1);

  // The markers leave the picture; the fixed path on a grey stream still
  // lists them, with their last records, for two calls.
  ASSERT_TRUE(session->connect("blank"));
  ASSERT_TRUE(session->stream(false));
  EXPECT_EQ(detectPatterns(100), 2);
  Results carried(2);
  ASSERT_EQ(carried.query(0, 0.5, 2), 1);
  EXPECT_EQ(carried, seen);
  EXPECT_EQ(detectPatterns(100), 2);
  EXPECT_EQ(detectPatterns(100), 0);
  EXPECT_EQ(Results(2).query(0, 0.0, 2), 0);
}

TEST_F(TrackingExports, TeardownForgetsTheMarkersOfTheFreedPatterns) {
  std::unique_ptr<HostSession> session;
  ASSERT_NO_FATAL_FAILURE(findBothBesideABlankCamera(session));

  // The remembered markers carried ids of the freed slots: the same
  // patterns loaded again do not bring them back.
  cleanupARToolkit();
  ASSERT_TRUE(session->connect("blank"));
  ASSERT_TRUE(session->stream(true));
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 0);
  EXPECT_EQ(Results(2).query(0, 0.0, 2), 0);
  EXPECT_EQ(Results(2).query(1, 0.0, 2), 0);
}

TEST_F(TrackingExports, ADetectorFailureReportsNoMarkersAndAgesNothing) {
  TwoMarkerScene scene;
  // Isolated dark dots on every other row and column: far more regions
  // than the detector labels in one image.
  cv::Mat dots(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
  for (int y = 2; y < 478; y += 2)
    for (int x = 2; x < 638; x += 2) dots.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 0);
  const std::string blank = writeScenePng("blank", {});
  HostSession session({{"scene", scene.png(), "640x480@30"},
                       {"dots", writePixelsPng("dots", dots), "640x480@30"},
                       {"blank", blank, "640x480@30"}});
  ASSERT_TRUE(session.connect("scene"));
  ASSERT_TRUE(session.stream(true));
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);

  ASSERT_TRUE(session.connect("dots"));
  ASSERT_TRUE(session.stream(true));
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(3, 5.0f, 0, false), -1);
  EXPECT_EQ(Results(2).query(0, 0.0, 2), 0);
  ASSERT_TRUE(session.stream(false));
  EXPECT_EQ(detectPatterns(100), -1);
  EXPECT_EQ(Results(2).query(0, 0.0, 2), 0);

  // The failed calls did not age the remembered markers: two more calls
  // still list them.
  ASSERT_TRUE(session.connect("blank"));
  ASSERT_TRUE(session.stream(false));
  EXPECT_EQ(detectPatterns(100), 2);
  EXPECT_EQ(detectPatterns(100), 2);
  EXPECT_EQ(detectPatterns(100), 0);
}

TEST_F(TrackingExports, WorkerThreadsChangeNoResult) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build's OpenCV has no thread pool yet: it always runs on one thread";
#endif
  TwoMarkerScene scene;
  const auto session = trackTwoMarkersInColour(scene);
  const int defaultThreads = tobrelSetWorkerThreads(0);
  ASSERT_GE(defaultThreads, 1);
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  Results expected(2);
  ASSERT_EQ(expected.query(1, 0.5, 2), 1);
  std::vector<float> expectedView(4 * 640 * 480, kUntouched);
  ASSERT_EQ(drawAdaptiveThresholdImage(expectedView.data()), 1);

  const int processors = cv::getNumberOfCPUs();
  for (const int threads : {1, 3, 0}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    EXPECT_EQ(tobrelSetWorkerThreads(threads), threads == 0 ? defaultThreads : std::min(threads, processors));
    ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
    Results results(2);
    results.query(1, 0.5, 2);
    EXPECT_EQ(results, expected);
    std::vector<float> view(4 * 640 * 480, kUntouched);
    ASSERT_EQ(drawAdaptiveThresholdImage(view.data()), 1);
    EXPECT_EQ(view, expectedView);
  }
  // Refused counts change nothing.
  ASSERT_EQ(tobrelSetWorkerThreads(2), 2);
  for (const int refused : {-1, 1025, std::numeric_limits<int>::min()}) {
    EXPECT_EQ(tobrelSetWorkerThreads(refused), -1) << refused;
    EXPECT_EQ(cv::getNumThreads(), 2) << "the pool the library and this test share";
  }
  EXPECT_EQ(tobrelSetWorkerThreads(0), defaultThreads);
}

// OpenCV takes its default pool size from OPENCV_FOR_THREADS_NUM when it
// first needs it: a value it cannot read (empty, or not a number) must not
// turn a detection or the default into a refusal. Each case runs in a
// process of its own, so the variable is read here for the first time.
class UnreadableThreadCount : public TrackingExports, public testing::WithParamInterface<const char*> {};

TEST_P(UnreadableThreadCount, LeavesDetectionAndTheDefaultPool) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build's OpenCV has no thread pool yet: it always runs on one thread";
#endif
  ASSERT_TRUE(platform::setEnvironmentVariable("OPENCV_FOR_THREADS_NUM", GetParam()));
  TwoMarkerScene scene;
  const auto session = trackTwoMarkersInColour(scene);
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  const int inForce = tobrelSetWorkerThreads(0);
  EXPECT_GE(inForce, 1);
  EXPECT_EQ(inForce, cv::getNumThreads());
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
}

INSTANTIATE_TEST_SUITE_P(TrackingExports, UnreadableThreadCount, testing::Values("", "abc"));

// More threads than processors: the pool runs one per processor, the count
// returned is that one, and the detection prints nothing (TBB would warn on
// stderr for the workers it refuses, once a process: this test has its own).
TEST_F(TrackingExports, WorkerThreadsBeyondTheProcessorsAreCappedSilently) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows build's OpenCV has no thread pool yet: it always runs on one thread";
#endif
  TwoMarkerScene scene;
  const auto session = trackTwoMarkersInColour(scene);
  const int processors = cv::getNumberOfCPUs();
  for (const int asked : {processors + 1, 1024}) {
    SCOPED_TRACE(std::to_string(asked) + " threads asked");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int inForce = tobrelSetWorkerThreads(asked);
    const int found = detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false);
    // A frame of 640 x 480 runs on the calling thread: a pass over the
    // whole pool, as a large frame makes, shows what the pool was set to.
    cv::parallel_for_(cv::Range(0, 4 * processors), [](const cv::Range&) {});
    const std::string printed = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(inForce, processors);
    EXPECT_EQ(cv::getNumThreads(), processors);
    EXPECT_EQ(found, 2);
    EXPECT_EQ(printed, "");
  }
}

TEST_F(TrackingExports, RefusedDetectionsLeaveResultsAndThresholdView) {
  TwoMarkerScene scene;
  auto session = trackTwoMarkersInColour(scene);
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  Results before(2);
  ASSERT_EQ(before.query(1, 0.5, 2), 1);
  std::vector<float> view(4 * 640 * 480, kUntouched);
  ASSERT_EQ(drawAdaptiveThresholdImage(view.data()), 1);

  struct Refusal {
    int blockSize;
    int method;
  };
  for (const Refusal r : {Refusal{4, 0}, Refusal{1, 0}, Refusal{0, 1}, Refusal{-3, 0}, Refusal{71, 2}, Refusal{71, -1},
                          Refusal{46341, 0}, Refusal{1 << 30, 1}}) {
    SCOPED_TRACE("block " + std::to_string(r.blockSize) + " method " + std::to_string(r.method));
    EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(r.blockSize, 7.0f, r.method, false), -1);
    Results after(2);
    after.query(1, 0.5, 2);
    EXPECT_EQ(after, before);
  }
  // The fixed path does not read a colour frame as grey.
  EXPECT_EQ(detectPatterns(100), -1);
  Results after(2);
  after.query(1, 0.5, 2);
  EXPECT_EQ(after, before);
  std::vector<float> again(4 * 640 * 480, kUntouched);
  ASSERT_EQ(drawAdaptiveThresholdImage(again.data()), 1);
  EXPECT_EQ(again, view);

  // Teardown keeps the results and the camera: the pose is the same.
  cleanupARToolkit();
  Results torn(2);
  torn.query(1, 0.5, 2);
  EXPECT_EQ(torn, before);
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1);
  EXPECT_EQ(detectPatterns(100), -1);
  EXPECT_EQ(drawAdaptiveThresholdImage(again.data()), 0);
}

TEST_F(TrackingExports, DetectionNeedsPatternsSetUpAndAStream) {
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1) << "not set up";
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1) << "no pattern";
  EXPECT_EQ(Results(2).query(0, 0.0, 2), 0);
  loadBoth();
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  Results before(2);
  ASSERT_EQ(before.query(0, 0.5, 2), 1);

  session->stop();
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1) << "streaming stopped";
  EXPECT_EQ(detectPatterns(100), -1);
  Results after(2);
  after.query(0, 0.5, 2);
  EXPECT_EQ(after, before);

  // A new colour stream of the same size: the set-up works on.
  ASSERT_TRUE(session->stream(true));
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
}

TEST_F(TrackingExports, DetectionWaitsForAFirstFrame) {
  // An empty picture file: the stream starts, but no frame ever arrives.
  const std::string empty = scratchDir() + "/empty.png";
  std::ofstream{empty};
  HostSession session({{"empty", empty, "640x480@30"}});
  ASSERT_TRUE(session.connect("empty"));
  ASSERT_TRUE(startVideoStream(1));
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480)) << "set-up needs a stream, not a frame";
  loadBoth();
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1);
  EXPECT_EQ(detectPatterns(100), -1);
  std::vector<float> view(16, kUntouched);
  EXPECT_EQ(drawAdaptiveThresholdImage(view.data()), 0);
  EXPECT_EQ(view, std::vector<float>(16, kUntouched));
  EXPECT_EQ(Results(2).query(0, 0.0, 2), 0);
}

TEST_F(TrackingExports, EachPathRefusesAFrameItCannotRead) {
  TwoMarkerScene scene;
  const std::string png = scene.png();
  HostSession session({{"scene", png, "320x240@30,640x480@30"}});
  ASSERT_TRUE(session.connect("scene", 640, 480));
  ASSERT_TRUE(session.stream(false));
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1) << "grey frame";
  std::vector<float> view(16, kUntouched);
  EXPECT_EQ(drawAdaptiveThresholdImage(view.data()), 0) << "grey frame";
  EXPECT_EQ(view, std::vector<float>(16, kUntouched));
  ASSERT_EQ(detectPatterns(100), 2);
  Results before(2);
  ASSERT_EQ(before.query(0, 0.5, 2), 1);

  // A grey frame of another size than the working size.
  ASSERT_TRUE(session.connect("scene", 320, 240));
  ASSERT_TRUE(session.stream(false));
  EXPECT_EQ(detectPatterns(100), -1);
  // A colour frame of another size than at set-up.
  ASSERT_TRUE(session.stream(true));
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1);
  Results after(2);
  after.query(0, 0.5, 2);
  EXPECT_EQ(after, before);

  // Set up again for the new frame size: the adaptive path works.
  cleanupARToolkit();
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 320, 240));
  loadBoth();
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(35, 7.0f, 0, false), 2);
}

// ---- Set-up, patterns and teardown ----

TEST_F(TrackingExports, SetUpNeedsAStreamAndRefusesASecondSetUp) {
  TwoMarkerScene scene;
  HostSession session({{"scene", scene.png(), "640x480@30"}});
  ASSERT_TRUE(session.connect("scene"));
  EXPECT_FALSE(initARToolkit(cameraFile.c_str(), 640, 480)) << "before streaming";
  ASSERT_TRUE(session.stream(true));
  session.stop();
  EXPECT_FALSE(initARToolkit(cameraFile.c_str(), 640, 480)) << "after the stream stopped";
  ASSERT_TRUE(session.stream(true));

  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 320, 240));
  EXPECT_FALSE(initARToolkit(cameraFile.c_str(), 640, 480)) << "already set up";
  // The first working size stays: the view writes 320 x 240 pixels.
  std::vector<float> view(4 * 640 * 480, kUntouched);
  ASSERT_EQ(drawAdaptiveThresholdImage(view.data()), 1);
  EXPECT_NE(view[4 * (320 * 240 - 1)], kUntouched);
  EXPECT_EQ(view[4 * 320 * 240], kUntouched);
  // Clear until the first adaptive detection; alpha is never written.
  EXPECT_EQ(view[0], 0.375f);
  EXPECT_EQ(view[3], kUntouched);

  cleanupARToolkit();
  cleanupARToolkit();  // a second teardown changes nothing
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480)) << "set up again after teardown";
}

struct RefusedSetUp {
  const char* name;
  int width;
  int height;
  const char* file;  // "" = the scene camera file
};
void PrintTo(const RefusedSetUp& c, std::ostream* os) { printName(c, os); }

class SetUpRefused : public TrackingExports, public ::testing::WithParamInterface<RefusedSetUp> {};

TEST_P(SetUpRefused, ChangesNothing) {
  const RefusedSetUp c = GetParam();
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  const std::string kind = c.file == nullptr ? "" : c.file;
  std::string file = cameraFile;
  if (kind == "short") {
    file = scratchDir() + "/short.dat";
    std::ofstream(file, std::ios::binary) << std::string(100, '\0');
  } else if (kind == "longer records") {
    // A later format's record: the same start, then more distortion values.
    file = scratchDir() + "/v4.dat";
    std::ofstream(file, std::ios::binary) << fileBytes(cameraFile) << std::string(40, '\0');
  } else if (kind == "missing") {
    file = scratchDir() + "/missing.dat";
  } else if (kind == "absurd distortion") {
    // The refined mode would place markers at 6.6e16 pixels through it.
    markers::CameraParam camera;
    ASSERT_EQ(markers::loadCameraParam(cameraFile, camera), 0);
    camera.dist[2] = 1e20;
    file = scratchDir() + "/absurd.dat";
    ASSERT_EQ(markers::saveCameraParam(file, camera), 0);
  }
  EXPECT_FALSE(initARToolkit(c.file == nullptr ? nullptr : file.c_str(), c.width, c.height));
  EXPECT_EQ(drawAdaptiveThresholdImage(std::vector<float>(16).data()), 0) << "no images made";
  // Nothing was set up: a good set-up follows and detects.
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SetUpRefused,
    ::testing::Values(RefusedSetUp{"MissingFile", 640, 480, "missing"}, RefusedSetUp{"ShortFile", 640, 480, "short"},
                      RefusedSetUp{"LongerRecords", 640, 480, "longer records"},
                      RefusedSetUp{"AbsurdDistortion", 640, 480, "absurd distortion"},
                      RefusedSetUp{"NullPath", 640, 480, nullptr}, RefusedSetUp{"ZeroWidth", 0, 480, ""},
                      RefusedSetUp{"ZeroHeight", 640, 0, ""}, RefusedSetUp{"NegativeWidth", -640, 480, ""},
                      RefusedSetUp{"NegativeHeight", 640, -1, ""}, RefusedSetUp{"TooWide", 16385, 4, ""},
                      RefusedSetUp{"TooManyPixels", 8192, 8192, ""},
                      RefusedSetUp{"Overflowing", std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Camera files that ARToolKit reads, although they are not exactly whole
// records: it takes the first 136 bytes, and its size change takes the
// height from the working size.
struct ReadableCameraFile {
  const char* name;
  std::string trailing;  // bytes after the record
  bool zeroHeight;       // the stored height is 0
};
void PrintTo(const ReadableCameraFile& c, std::ostream* os) { printName(c, os); }

class SetUpReadsAsARToolKit : public TrackingExports, public ::testing::WithParamInterface<ReadableCameraFile> {};

TEST_P(SetUpReadsAsARToolKit, GivingThePosesOfTheExactRecord) {
  const ReadableCameraFile& c = GetParam();
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  std::string bytes = fileBytes(cameraFile);
  ASSERT_EQ(bytes.size(), 136u);
  if (c.zeroHeight) bytes.replace(4, 4, std::string(4, '\0'));
  const std::string file = scratchDir() + "/read-as-artoolkit.dat";
  std::ofstream(file, std::ios::binary) << bytes << c.trailing;

  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  Results expected(2);
  ASSERT_EQ(expected.query(1, 0.5, 2), 1);
  cleanupARToolkit();

  ASSERT_TRUE(initARToolkit(file.c_str(), 640, 480));
  loadBoth();
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  Results got(2);
  ASSERT_EQ(got.query(1, 0.5, 2), 1);
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Files, SetUpReadsAsARToolKit,
                         ::testing::Values(ReadableCameraFile{"TrailingNewline", "\n", false},
                                           ReadableCameraFile{"TrailingCrLf", "\r\n", false},
                                           ReadableCameraFile{"ZeroHeight", "", true},
                                           ReadableCameraFile{"ZeroHeightAndNewline", "\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackingExports, AFifoOrAFolderIsRefusedWithoutBlocking) {
  TOBREL_NEEDS_FIFOS();
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  // Were they opened as files, each would give what it names after a while.
  const tobrel::test::Fifo camera(scratchDir() + "/camera.fifo", fileBytes(cameraFile));
  const tobrel::test::Fifo pattern(scratchDir() + "/pattern.fifo", fileBytes(patternA));
  ASSERT_TRUE(camera.made());
  ASSERT_TRUE(pattern.made());
  EXPECT_FALSE(initARToolkit(camera.path().c_str(), 640, 480));
  EXPECT_FALSE(initARToolkit(scratchDir().c_str(), 640, 480));
  EXPECT_FALSE(loadPattern(pattern.path().c_str()));
  EXPECT_FALSE(loadPattern(scratchDir().c_str()));
  // Nothing was set up or loaded.
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  EXPECT_EQ(Results(2).query(1, 0.5, 2), 1);
}

// ---- Camera and pattern files held in memory ----

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

int byteCount(const std::vector<unsigned char>& bytes) { return static_cast<int>(bytes.size()); }

TEST_F(TrackingExports, FilesFromMemoryGiveTheFilesResults) {
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  const auto camera = bytesOf(fileBytes(cameraFile));
  const auto a = bytesOf(fileBytes(patternA)), b = bytesOf(fileBytes(patternB));
  for (const int mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_TRUE(tobrelSetTrackingMode(mode));
    std::vector<Results> fromFiles, fromMemory;
    for (const bool memory : {false, true}) {
      cleanupARToolkit();
      if (memory) {
        ASSERT_TRUE(tobrelInitARToolkitFromMemory(camera.data(), byteCount(camera), 640, 480));
        ASSERT_TRUE(tobrelLoadPatternFromMemory(a.data(), byteCount(a)));
        ASSERT_TRUE(tobrelLoadPatternFromMemory(b.data(), byteCount(b)));
      } else {
        ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
        loadBoth();
      }
      ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
      auto& results = memory ? fromMemory : fromFiles;
      for (int id = 0; id < 2; ++id) {
        results.emplace_back(2);
        ASSERT_EQ(results.back().query(id, 0.5, 2), 1);
      }
    }
    EXPECT_EQ(fromMemory, fromFiles);
  }
}

// Any buffer gets the answer its bytes get as a file: damaged copies of a
// real camera file and pattern file, random bytes, and the edge lengths.
TEST_F(TrackingExports, HostileBuffersGetTheFilesAnswer) {
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  const std::string camera = fileBytes(cameraFile), pattern = fileBytes(patternA);
  std::mt19937 random(20270103);
  const auto randomBytes = [&](std::size_t length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xff);
    return text;
  };
  // A copy of `good` cut, lengthened, or with a few bytes changed.
  const auto damaged = [&](const std::string& good) {
    std::string text = good;
    switch (random() % 4) {
      case 0: text.resize(random() % good.size()); break;
      case 1: text += randomBytes(1 + random() % 200); break;
      case 2:
        for (int k = 0; k < 1 + static_cast<int>(random() % 4); ++k) text[random() % text.size()] = random() & 0xff;
        break;
      default: text.insert(random() % text.size(), randomBytes(1 + random() % 8)); break;
    }
    return text;
  };
  std::vector<std::string> cameras = {"", camera, camera + camera, camera.substr(0, 135), camera + std::string(1, 0)};
  std::vector<std::string> patterns = {"", pattern, pattern.substr(0, pattern.size() / 2),
                                       pattern + std::string(70 * 1024, ' '), std::string(3072, '7')};
  for (int k = 0; k < 150; ++k) {
    cameras.push_back(k % 3 == 0 ? randomBytes(random() % 600) : damaged(camera));
    patterns.push_back(k % 3 == 0 ? randomBytes(random() % 12000) : damaged(pattern));
  }
  const std::string file = scratchDir() + "/hostile.bin";
  int cameraLoads = 0, patternLoads = 0;
  for (std::size_t k = 0; k < cameras.size(); ++k) {
    SCOPED_TRACE("camera buffer " + std::to_string(k));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << cameras[k];
    const auto bytes = bytesOf(cameras[k]);
    const bool fromFile = initARToolkit(file.c_str(), 640, 480);
    cleanupARToolkit();
    EXPECT_EQ(tobrelInitARToolkitFromMemory(bytes.data(), byteCount(bytes), 640, 480), fromFile);
    cleanupARToolkit();
    cameraLoads += fromFile;
  }
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    SCOPED_TRACE("pattern buffer " + std::to_string(k));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << patterns[k];
    const auto bytes = bytesOf(patterns[k]);
    const bool fromFile = loadPattern(file.c_str());
    cleanupARToolkit();
    EXPECT_EQ(tobrelLoadPatternFromMemory(bytes.data(), byteCount(bytes)), fromFile);
    cleanupARToolkit();
    patternLoads += fromFile;
  }
  // Both kinds of answer were seen: the real files and some damaged copies load.
  std::cout << "camera buffers loaded: " << cameraLoads << " of " << cameras.size() << "; patterns " << patternLoads
            << " of " << patterns.size() << "\n";
  EXPECT_GE(cameraLoads, 2);
  EXPECT_LT(cameraLoads, static_cast<int>(cameras.size()) / 2);
  EXPECT_GE(patternLoads, 2);
  EXPECT_LT(patternLoads, static_cast<int>(patterns.size()) / 2);

  // A null buffer or a negative count is refused; nothing was left set up.
  const auto good = bytesOf(camera), goodPattern = bytesOf(pattern);
  EXPECT_FALSE(tobrelInitARToolkitFromMemory(nullptr, 136, 640, 480));
  EXPECT_FALSE(tobrelInitARToolkitFromMemory(good.data(), -1, 640, 480));
  EXPECT_FALSE(tobrelInitARToolkitFromMemory(good.data(), byteCount(good), 0, 480));
  EXPECT_FALSE(tobrelLoadPatternFromMemory(nullptr, byteCount(goodPattern)));
  EXPECT_FALSE(tobrelLoadPatternFromMemory(goodPattern.data(), -5));
  EXPECT_EQ(drawAdaptiveThresholdImage(std::vector<float>(16).data()), 0) << "no images made";
  ASSERT_TRUE(tobrelInitARToolkitFromMemory(good.data(), byteCount(good), 640, 480));
  ASSERT_TRUE(tobrelLoadPatternFromMemory(goodPattern.data(), byteCount(goodPattern)));
  EXPECT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  EXPECT_EQ(Results(2).query(0, 0.7, 2), 1);
}

TEST_F(TrackingExports, PatternIdsStartAtZeroAgainAfterTeardown) {
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  // Loading works before set-up; a failed load takes no slot.
  ASSERT_TRUE(loadPattern(patternA.c_str()));
  EXPECT_FALSE(loadPattern((scratchDir() + "/missing.patt").c_str()));
  EXPECT_FALSE(loadPattern(nullptr));
  ASSERT_TRUE(loadPattern(patternB.c_str()));
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  Results b(2);
  ASSERT_EQ(b.query(1, 0.5, 2), 1);

  // After teardown B loads first and takes id 0; A has no pattern now.
  cleanupARToolkit();
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  ASSERT_TRUE(loadPattern(patternB.c_str()));
  expectOnlyBAsPatternZero(b, 5);
}

// ARToolKit's 50 pattern slots: the 51st load is refused until a teardown
// frees them.
TEST_F(TrackingExports, FiftyPatternsLoadAndTheFiftyFirstIsRefused) {
  for (int id = 0; id < 50; ++id) ASSERT_TRUE(loadPattern(patternA.c_str())) << "pattern " << id;
  EXPECT_FALSE(loadPattern(patternB.c_str()));
  cleanupARToolkit();
  EXPECT_TRUE(loadPattern(patternB.c_str()));
}

// A C host may end a run with release alone, without cleanupARToolkit: the
// next run starts without a tracker, its pattern ids from 0, and reports
// nothing of the run before.
TEST_F(TrackingExports, ReleaseTearsTheTrackerDown) {
  TwoMarkerScene scene;
  auto session = trackTwoMarkersInColour(scene);
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  Results b(2);
  ASSERT_EQ(b.query(1, 0.5, 2), 1);

  release();
  EXPECT_EQ(Results(2).query(0, 0.0, 2), 0) << "the last run's results are gone";
  EXPECT_EQ(Results(2).query(1, 0.0, 2), 0);
  ASSERT_TRUE(init());
  ASSERT_TRUE(session->connect("scene"));
  ASSERT_TRUE(session->stream(true));
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), -1) << "no tracker is set up";
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  ASSERT_TRUE(loadPattern(patternB.c_str()));
  expectOnlyBAsPatternZero(b, 3);
}

// ---- The threshold view ----

struct TinyView {
  const char* name;
  int width;
  int height;
  std::vector<std::uint8_t> grey;  // frame pixels, each as (g, g, g)
  std::vector<float> expected;     // output pixels
};
void PrintTo(const TinyView& c, std::ostream* os) { printName(c, os); }

class ThresholdViewOfTinyFrames : public TrackingExports, public ::testing::WithParamInterface<TinyView> {};

TEST_P(ThresholdViewOfTinyFrames, IsTurnedByHalfATurn) {
  const TinyView& c = GetParam();
  cv::Mat rgb(c.height, c.width, CV_8UC3);
  for (int k = 0; k < c.width * c.height; ++k)
    rgb.at<cv::Vec3b>(k / c.width, k % c.width) = cv::Vec3b(c.grey[k], c.grey[k], c.grey[k]);
  const std::string modes = std::to_string(c.width) + "x" + std::to_string(c.height) + "@30";
  auto session = streamPng(writePixelsPng(c.name, rgb), true, modes);
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), c.width, c.height));
  ASSERT_TRUE(loadPattern(patternA.c_str()));
  // Block 3, constant 0: a pixel is set when it is above its 3 x 3 mean.
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(3, 0.0f, 0, false), 0);
  std::vector<float> view(4 * c.expected.size() + 4, kUntouched);
  ASSERT_EQ(drawAdaptiveThresholdImage(view.data()), 1);
  for (std::size_t p = 0; p < c.expected.size(); ++p) {
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(view[4 * p + ch], c.expected[p]) << "pixel " << p;
    EXPECT_EQ(view[4 * p + 3], kUntouched) << "alpha of pixel " << p;
  }
  for (std::size_t i = 4 * c.expected.size(); i < view.size(); ++i) EXPECT_EQ(view[i], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ThresholdViewOfTinyFrames,
    ::testing::Values(TinyView{"Symmetric4x1", 4, 1, {255, 0, 0, 255}, {1.0f, 0.375f, 0.375f, 1.0f}},
                      TinyView{"FirstByteLast4x1", 4, 1, {255, 0, 0, 0}, {0.375f, 0.375f, 0.375f, 1.0f}},
                      TinyView{"FirstRowLast4x2",
                               4,
                               2,
                               {255, 0, 0, 0, 0, 0, 0, 0},
                               {0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 0.375f, 1.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrackingExports, InvertedThresholdViewIsTheComplement) {
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 640, 480));
  loadBoth();
  std::vector<float> plain(4 * 640 * 480, kUntouched), inverted(4 * 640 * 480, kUntouched);
  ASSERT_EQ(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false), 2);
  ASSERT_EQ(drawAdaptiveThresholdImage(plain.data()), 1);
  // Light markers on a dark ground would be found inverted; these are not.
  ASSERT_GE(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, true), 0);
  ASSERT_EQ(drawAdaptiveThresholdImage(inverted.data()), 1);
  int set = 0;
  for (std::size_t p = 0; p < 640 * 480; ++p) {
    for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(plain[4 * p + ch] + inverted[4 * p + ch], 1.375f) << "pixel " << p;
    set += plain[4 * p] == 1.0f;
  }
  EXPECT_GT(set, 0);
  EXPECT_LT(set, 640 * 480);
  // The flag is the low byte of its 32-bit slot: the bytes above it do not
  // count, and any byte but 0 means inverted.
  struct Slot {
    int value;
    const std::vector<float>* view;
  };
  for (const Slot slot : {Slot{0x100, &plain}, Slot{0x7fffff00, &plain}, Slot{2, &inverted}, Slot{0xff01, &inverted},
                          Slot{-1, &inverted}}) {
    SCOPED_TRACE("slot " + std::to_string(slot.value));
    std::vector<float> view(4 * 640 * 480, kUntouched);
    ASSERT_GE(detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, slot.value), 0);
    ASSERT_EQ(drawAdaptiveThresholdImage(view.data()), 1);
    EXPECT_TRUE(view == *slot.view);
  }
  // The view stays the last adaptive detection's after a fixed one.
  EXPECT_EQ(detectPatterns(100), -1);
  std::vector<float> later(4 * 640 * 480, kUntouched);
  ASSERT_EQ(drawAdaptiveThresholdImage(later.data()), 1);
  EXPECT_EQ(later, inverted);
}

TEST_F(TrackingExports, ThresholdViewNeedsAColourFrameAndImages) {
  TwoMarkerScene scene;
  auto session = streamPng(scene.png(), true);
  std::vector<float> view(16, kUntouched);
  EXPECT_EQ(drawAdaptiveThresholdImage(view.data()), 0) << "not set up";
  ASSERT_TRUE(initARToolkit(cameraFile.c_str(), 2, 2));
  EXPECT_EQ(drawAdaptiveThresholdImage(nullptr), 0);
  session->stop();
  EXPECT_EQ(drawAdaptiveThresholdImage(view.data()), 0) << "streaming stopped";
  EXPECT_EQ(view, std::vector<float>(16, kUntouched));
  ASSERT_TRUE(session->stream(true));
  EXPECT_EQ(drawAdaptiveThresholdImage(view.data()), 1);
}

}  // namespace
