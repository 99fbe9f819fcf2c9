#include "markers/pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "marker_fixtures.h"
#include "markers/config.h"
#include "markers/tracker.h"
#include "pose_fixtures.h"
#include "reference_pose.h"
#include "sim/scene_renderer.h"

namespace markers {
namespace {

using sim::MarkerTruth;
using sim::renderScene;
using sim::SceneMarker;
using sim::SceneOptions;
using testing_support::idealMarker;
using testing_support::makeTransform;
using testing_support::PoseSpec;
using testing_support::relativeTranslationError;
using testing_support::rotationErrorDegrees;

constexpr double kWidth = 80.0;
constexpr double kOrigin[2] = {0.0, 0.0};

CameraParam pinholeCamera() { return makeCamera(640, 480, 700.0, 700.0, 320.0, 240.0, 0.0); }

// --- Exact corners ---------------------------------------------------------

struct ExactCase {
  const char* name;
  PoseSpec pose;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// With exact corners and no lens distortion only the rotation search's
// final step limits the fit. Exact corners also give exactly orthogonal
// vanishing directions, whose orthogonalisation discriminant rounds to a
// tiny negative value in several of these views: they need it taken as 0.
constexpr double kExactTranslationTolerance = 1e-4;  // relative to the distance
constexpr double kExactRotationToleranceDegrees = 0.02;
constexpr double kExactFitError = 1e-3;  // pixels^2

class PoseFromExactCorners : public testing::TestWithParam<ExactCase> {};

TEST_P(PoseFromExactCorners, RecoversTheTruthInEveryDirection) {
  double truth[3][4];
  makeTransform(GetParam().pose, truth);
  const CameraParam camera = pinholeCamera();
  for (int dir = 0; dir < 4; ++dir) {
    SCOPED_TRACE(dir);
    const MarkerInfo marker = idealMarker(camera, truth, kWidth, dir);
    double estimate[3][4] = {};
    const double error = estimatePose(camera, marker, kOrigin, kWidth, estimate);
    ASSERT_GE(error, 0.0);
    EXPECT_LT(error, kExactFitError);
    EXPECT_LT(relativeTranslationError(estimate, truth), kExactTranslationTolerance);
    EXPECT_LT(rotationErrorDegrees(estimate, truth), kExactRotationToleranceDegrees);
  }
}

INSTANTIATE_TEST_SUITE_P(Poses, PoseFromExactCorners,
                         testing::Values(ExactCase{"TiltedAboutX", {30, 0, 0, {0, 0, 500}}},
                                         ExactCase{"TiltedAboutY", {0, -40, 0, {0, 0, 400}}},
                                         ExactCase{"TiltedAndSpun", {20, 20, 45, {-50, 30, 600}}},
                                         ExactCase{"SteepAndClose", {45, -30, 120, {0, 0, 300}}},
                                         ExactCase{"VerySteep", {65, 0, 0, {0, 0, 500}}},
                                         ExactCase{"FarOffAxis", {10, -5, 200, {150, 100, 900}}},
                                         ExactCase{"BarelyTilted", {1, 0, 0, {0, 0, 500}}}),
                         [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

TEST(Pose, DirectionOnlyRenumbersTheCorners) {
  // The same marker reported with its corners numbered from another start
  // gives the identical fit; dir counts modulo 4, so -1 (no match) is 3.
  double truth[3][4];
  makeTransform({25, -15, 70, {30, -20, 450}}, truth);
  const CameraParam camera = testing_support::sampleCamera();
  double reference[3][4] = {};
  const double referenceError = estimatePose(camera, idealMarker(camera, truth, kWidth, 0), kOrigin, kWidth, reference);
  ASSERT_GE(referenceError, 0.0);
  for (int dir = 1; dir < 4; ++dir) {
    double estimate[3][4] = {};
    EXPECT_EQ(estimatePose(camera, idealMarker(camera, truth, kWidth, dir), kOrigin, kWidth, estimate), referenceError);
    EXPECT_EQ(std::memcmp(estimate, reference, sizeof estimate), 0) << dir;
  }
  for (const int outOfRange : {-1, 7, std::numeric_limits<int>::min() + 3}) {
    MarkerInfo marker = idealMarker(camera, truth, kWidth, 3);
    marker.dir = outOfRange;
    double estimate[3][4] = {};
    EXPECT_EQ(estimatePose(camera, marker, kOrigin, kWidth, estimate), referenceError) << outOfRange;
    EXPECT_EQ(std::memcmp(estimate, reference, sizeof estimate), 0) << outOfRange;
  }
}

TEST(Pose, CentreShiftsTheOriginWithinTheMarker) {
  double truth[3][4];
  makeTransform({20, 10, 30, {0, 0, 500}}, truth);
  const CameraParam camera = pinholeCamera();
  const MarkerInfo marker = idealMarker(camera, truth, kWidth, 0);
  double centred[3][4] = {}, shifted[3][4] = {};
  const double centre[2] = {15.0, -7.5};
  ASSERT_GE(estimatePose(camera, marker, kOrigin, kWidth, centred), 0.0);
  ASSERT_GE(estimatePose(camera, marker, centre, kWidth, shifted), 0.0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(shifted[r][c], centred[r][c]);
    // Marker point (0, 0) is now (-15, 7.5) from the square's middle.
    const double expected = centred[r][3] - centred[r][0] * centre[0] - centred[r][1] * centre[1];
    EXPECT_NEAR(shifted[r][3], expected, 1e-9);
  }
}

TEST(Pose, LensDistortionBiasStaysSmall) {
  // The fit compares observed corners with an undistorted projection, so a
  // camera with distortion gives a biased pose even from exact corners: its
  // translation comes out about 1% short. Bounded here so that a change in
  // the fitting shows.
  const CameraParam camera = testing_support::sampleCamera();
  for (const PoseSpec& spec :
       {PoseSpec{30, 0, 0, {0, 0, 500}}, PoseSpec{20, 20, 45, {-50, 30, 600}}, PoseSpec{45, -30, 120, {0, 0, 300}}}) {
    double truth[3][4];
    makeTransform(spec, truth);
    double estimate[3][4] = {};
    const double error = estimatePose(camera, idealMarker(camera, truth, kWidth, 0), kOrigin, kWidth, estimate);
    ASSERT_GE(error, 0.0);
    EXPECT_LT(error, config::kPoseStopError);
    EXPECT_LT(relativeTranslationError(estimate, truth), 0.015);
    EXPECT_LT(rotationErrorDegrees(estimate, truth), 1.5);
  }
}

// --- Rendered scenes ---------------------------------------------------

// What the whole tracker gives on clean synthetic views: its corners lie
// about 0.8 pixel inside the true ones (the contour runs through the
// centres of the border pixels), which with the lens-model bias of the fit
// leaves translation errors of up to about 1.5% of the distance. On these
// clean views of markers 100 to 200 pixels wide the rotation stays within
// about half a degree (smaller markers reach a degree or two).
constexpr double kRenderedTranslationTolerance = 0.015;
constexpr double kRenderedRotationToleranceDegrees = 1.0;
constexpr double kCornerInsetMin = 0.5;  // pixels, mean over the four corners
constexpr double kCornerInsetMax = 1.1;
constexpr double kCornerDistanceMax = 1.3;  // pixels, any corner

struct RenderedCase {
  const char* name;
  PoseSpec pose;
  double blurSigma = 0.0;
  double noiseSigma = 0.0;
};

void PrintTo(const RenderedCase& c, std::ostream* os) { *os << c.name; }

class PoseOnRenderedScene : public testing::TestWithParam<RenderedCase> {};

TEST_P(PoseOnRenderedScene, MatchesTheDrawnPose) {
  const RenderedCase& c = GetParam();
  const CameraParam camera = testing_support::sampleCamera();
  Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(camera));
  testing_support::ScratchDir dir;
  ASSERT_EQ(tracker.loadPattern(dir.write("quadrant.patt", testing_support::quadrantPatternText())), 0);

  const SceneMarker marker = testing_support::quadrantMarker(kWidth, c.pose);
  SceneOptions options;
  options.blurSigma = c.blurSigma;
  options.noiseSigma = c.noiseSigma;
  std::vector<MarkerTruth> truth;
  const cv::Mat image = renderScene(camera, {marker}, options, &truth);
  ASSERT_TRUE(truth[0].inside);

  const MarkerInfo* list = nullptr;
  int count = 0;
  ASSERT_EQ(tracker.detectMarkers({image.data, image.cols, image.rows}, 100, &list, &count), 0);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(list[0].id, 0);

  double pose[3][4];
  const double error = tracker.estimatePose(list[0], kOrigin, kWidth, pose);
  ASSERT_GE(error, 0.0);
  EXPECT_LT(error, config::kPoseStopError);
  EXPECT_LT(relativeTranslationError(pose, marker.transform), kRenderedTranslationTolerance);
  EXPECT_LT(rotationErrorDegrees(pose, marker.transform), kRenderedRotationToleranceDegrees);

  // Detected corners (ideal, numbered by dir) against the true observed ones.
  double centre[2] = {0.0, 0.0};
  for (const auto& corner : truth[0].corners) {
    centre[0] += corner[0] / 4.0;
    centre[1] += corner[1] / 4.0;
  }
  double meanInset = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double* vertex = list[0].vertex[((4 - list[0].dir + k) % 4 + 4) % 4];
    double observed[2];
    idealToObserved(camera.dist, vertex[0], vertex[1], observed[0], observed[1]);
    const double* trueCorner = truth[0].corners[k];
    const double inward[2] = {centre[0] - trueCorner[0], centre[1] - trueCorner[1]};
    const double towards = std::hypot(inward[0], inward[1]);
    const double shift[2] = {observed[0] - trueCorner[0], observed[1] - trueCorner[1]};
    EXPECT_LT(std::hypot(shift[0], shift[1]), kCornerDistanceMax) << k;
    meanInset += (shift[0] * inward[0] + shift[1] * inward[1]) / towards / 4.0;
  }
  EXPECT_GT(meanInset, kCornerInsetMin);
  EXPECT_LT(meanInset, kCornerInsetMax);
}

INSTANTIATE_TEST_SUITE_P(Poses, PoseOnRenderedScene,
                         testing::Values(RenderedCase{"TiltedX30", {30, 0, 30, {0, 0, 450}}},
                                         RenderedCase{"TiltedXMinus35", {-35, 0, 60, {20, -10, 450}}},
                                         RenderedCase{"TiltedY40", {0, 40, 100, {-30, 20, 400}}},
                                         RenderedCase{"TiltedYMinus45", {0, -45, 150, {40, 0, 400}}},
                                         RenderedCase{"Tilted25And25", {25, 25, 200, {0, 0, 500}}},
                                         RenderedCase{"OffAxis", {-30, 20, 250, {-60, 40, 500}}},
                                         RenderedCase{"Close", {40, -20, 300, {50, 30, 350}}},
                                         RenderedCase{"Steep", {60, 0, 45, {0, 0, 450}}},
                                         RenderedCase{"SteepAndTurned", {50, 10, 330, {0, 0, 400}}},
                                         RenderedCase{"FarCorner", {20, -35, 15, {80, -50, 550}}},
                                         RenderedCase{"Blurred", {25, -20, 40, {10, 10, 450}}, 1.0, 0.0},
                                         RenderedCase{"BlurredAndNoisy", {-20, 30, 160, {-20, 0, 400}}, 0.8, 4.0}),
                         [](const testing::TestParamInfo<RenderedCase>& info) { return std::string(info.param.name); });

// --- Face-on views ---------------------------------------------------------

TEST(PoseFaceOn, StaysInFrontOfTheCamera) {
  // Exactly face-on through a distortion-free camera the opposite sides are
  // parallel and the initial rotation's z column is exactly (0, 0, -1): the
  // singular point of the angle parametrisation.
  const CameraParam camera = pinholeCamera();
  for (const PoseSpec& spec : {PoseSpec{0, 0, 0, {0, 0, 500}}, PoseSpec{0, 0, 0, {40, -25, 600}},
                               PoseSpec{0, 0, -90, {0, 0, 350}}, PoseSpec{0, 0, 180, {-60, 30, 450}}}) {
    SCOPED_TRACE(spec.spin);
    double truth[3][4];
    makeTransform(spec, truth);
    const MarkerInfo marker = idealMarker(camera, truth, kWidth, 0);
    double estimate[3][4] = {};
    const double error = estimatePose(camera, marker, kOrigin, kWidth, estimate);
    ASSERT_GE(error, 0.0);
    EXPECT_GT(estimate[2][3], 0.0);
    EXPECT_LT(estimate[2][2], 0.0);  // the marker's z axis points at the camera
    EXPECT_LT(relativeTranslationError(estimate, truth), kExactTranslationTolerance);
    EXPECT_LT(rotationErrorDegrees(estimate, truth), kExactRotationToleranceDegrees);
  }
}

// --- Failures --------------------------------------------------------------

void expectFailureLeavesTransform(const CameraParam& camera, const MarkerInfo& marker, double width) {
  double transform[3][4];
  for (auto& row : transform) {
    for (double& v : row) v = 42.0;
  }
  EXPECT_EQ(estimatePose(camera, marker, kOrigin, width, transform), -1.0);
  for (const auto& row : transform) {
    for (double v : row) EXPECT_EQ(v, 42.0);
  }
}

class PoseFailure : public testing::Test {
 protected:
  void SetUp() override {
    double truth[3][4];
    makeTransform({30, 10, 20, {0, 0, 500}}, truth);
    marker_ = idealMarker(camera_, truth, kWidth, 0);
  }
  CameraParam camera_ = pinholeCamera();
  MarkerInfo marker_;
};

TEST_F(PoseFailure, CoincidentOppositeSidesHaveNoVanishingPoint) {
  std::memcpy(marker_.line[2], marker_.line[0], sizeof marker_.line[0]);
  expectFailureLeavesTransform(camera_, marker_, kWidth);
}

TEST_F(PoseFailure, SingularCameraMatrix) {
  camera_.mat[2][2] = 0.0;
  expectFailureLeavesTransform(camera_, marker_, kWidth);
}

TEST_F(PoseFailure, CollapsedCornersHaveNoTranslation) {
  // The side lines still give a rotation, but with all four corners at one
  // point the translation's normal equations are singular.
  for (auto& vertex : marker_.vertex) {
    vertex[0] = 320.0;
    vertex[1] = 240.0;
  }
  expectFailureLeavesTransform(camera_, marker_, kWidth);
}

TEST_F(PoseFailure, NonFiniteInput) {
  MarkerInfo nanCorner = marker_;
  nanCorner.vertex[2][1] = std::numeric_limits<double>::quiet_NaN();
  expectFailureLeavesTransform(camera_, nanCorner, kWidth);
  MarkerInfo infiniteLine = marker_;
  infiniteLine.line[1][2] = std::numeric_limits<double>::infinity();
  expectFailureLeavesTransform(camera_, infiniteLine, kWidth);
}

TEST_F(PoseFailure, HopelessFitKeepsTheSearchFallback) {
  // Corners 1e10 times too far out: no candidate of any search step comes
  // below the start value 1e9, so the search keeps its remembered angles
  // (zero at first) and halves its step, and the reported error is that
  // start value over 4. The pose is returned, deterministic and finite.
  for (auto& vertex : marker_.vertex) {
    vertex[0] *= 1e10;
    vertex[1] *= 1e10;
  }
  for (const CameraParam& camera : {camera_, testing_support::sampleCamera()}) {
    double transform[3][4] = {};
    EXPECT_EQ(estimatePose(camera, marker_, kOrigin, kWidth, transform), 1000000000.0 / 4.0);
    for (const auto& row : transform) {
      for (double v : row) EXPECT_TRUE(std::isfinite(v));
    }
  }
}

TEST_F(PoseFailure, OverflowingCornersFail) {
  // Finite but absurd corners overflow in the distortion model and the
  // translation solve: refused rather than returned as a transform.
  for (auto& vertex : marker_.vertex) {
    vertex[0] *= 1e300;
    vertex[1] *= 1e300;
  }
  expectFailureLeavesTransform(camera_, marker_, kWidth);
  expectFailureLeavesTransform(testing_support::sampleCamera(), marker_, kWidth);
}

TEST_F(PoseFailure, UnusableWidth) {
  expectFailureLeavesTransform(camera_, marker_, 0.0);
  expectFailureLeavesTransform(camera_, marker_, -80.0);
  expectFailureLeavesTransform(camera_, marker_, std::numeric_limits<double>::quiet_NaN());
}

TEST(PoseRobustness, ArbitraryRecordsGiveAFiniteTransformOrFailure) {
  // Records no detector would produce (random corners, lines and
  // directions): the pose fails or is finite, and never traps.
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> coordinate(-1000.0, 2000.0);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  std::uniform_int_distribution<int> direction(-1, 3);
  const CameraParam cameras[2] = {pinholeCamera(), testing_support::sampleCamera()};
  int succeeded = 0;
  for (int i = 0; i < 400; ++i) {
    MarkerInfo marker;
    marker.dir = direction(random);
    for (auto& vertex : marker.vertex) {
      vertex[0] = coordinate(random);
      vertex[1] = coordinate(random);
    }
    for (auto& line : marker.line) {
      const double a = angle(random);
      line[0] = std::cos(a);
      line[1] = std::sin(a);
      line[2] = coordinate(random);
    }
    if (i % 7 == 0) std::memcpy(marker.line[2], marker.line[0], sizeof marker.line[0]);
    double transform[3][4] = {};
    const double error = estimatePose(cameras[i % 2], marker, kOrigin, kWidth, transform);
    if (error == -1.0) continue;
    ++succeeded;
    ASSERT_GE(error, 0.0) << i;
    for (const auto& row : transform) {
      for (double v : row) ASSERT_TRUE(std::isfinite(v)) << i;
    }
  }
  EXPECT_GT(succeeded, 0);
}

// --- Quaternion ------------------------------------------------------------

TEST(TransformToQuatPos, GivesTheInverseRotationsQuaternion) {
  const double transform[3][4] = {{0, 1, 0, 10}, {-1, 0, 0, 20}, {0, 0, 1, 30}};
  double quat[4] = {}, pos[3] = {};
  ASSERT_EQ(transformToQuatPos(transform, quat, pos), 0);
  EXPECT_EQ(quat[0], 0.0);
  EXPECT_EQ(quat[1], 0.0);
  EXPECT_DOUBLE_EQ(quat[2], 0.70710678118654746);
  EXPECT_DOUBLE_EQ(quat[3], 0.70710678118654757);
  EXPECT_EQ(pos[0], 10.0);
  EXPECT_EQ(pos[1], 20.0);
  EXPECT_EQ(pos[2], 30.0);
}

TEST(TransformToQuatPos, MatchesAFittedPose) {
  // A unit quaternion whose rotation, transposed, is the transform's.
  double transform[3][4];
  makeTransform({20, -35, 110, {5, 6, 7}}, transform);
  double quat[4] = {}, pos[3] = {};
  ASSERT_EQ(transformToQuatPos(transform, quat, pos), 0);
  const double x = quat[0], y = quat[1], z = quat[2], w = quat[3];
  EXPECT_NEAR(x * x + y * y + z * z + w * w, 1.0, 1e-12);
  const double rotation[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                 {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                 {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rotation[r][c], transform[c][r], 1e-12) << r << c;
  }
  EXPECT_EQ(pos[2], 7.0);
}

TEST(TransformToQuatPos, RefusesTracesOfMinusOneOrLess) {
  // A half turn about x has trace -1: no quaternion with a positive scalar.
  const double halfTurn[3][4] = {{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 5}};
  const double belowMinusOne[3][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -0.5, 5}};
  const double notFinite[3][4] = {{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 5}};
  for (const auto* transform : {&halfTurn, &belowMinusOne, &notFinite}) {
    double quat[4] = {1, 2, 3, 4}, pos[3] = {5, 6, 7};
    EXPECT_EQ(transformToQuatPos(*transform, quat, pos), -1);
    EXPECT_EQ(quat[0], 1.0);
    EXPECT_EQ(quat[3], 4.0);
    EXPECT_EQ(pos[0], 5.0);
    EXPECT_EQ(pos[2], 7.0);
  }
}

// --- Against ARToolKit's computation ---------------------------------------

// Same error and transform to the bit, or the same refusal.
void expectSameAsReference(const CameraParam& camera, const MarkerInfo& marker, const double centre[2], double width,
                           int& fitted) {
  double fast[3][4] = {}, reference[3][4] = {};
  const double fastError = estimatePose(camera, marker, centre, width, fast);
  const double referenceError = testing_support::referenceEstimatePose(camera, marker, centre, width, reference);
  ASSERT_EQ(std::memcmp(&fastError, &referenceError, sizeof fastError), 0) << fastError << " vs " << referenceError;
  ASSERT_EQ(std::memcmp(fast, reference, sizeof fast), 0);
  fitted += fastError >= 0.0;
}

// Random views through cameras with and without distortion, with noisy
// corners and lines, every direction, off-centre origins, face-on views
// among them: the rotation search's shared terms must leave every
// operation as ARToolKit forms it.
TEST(PoseReference, RandomViewsGiveTheSameBits) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  CameraParam distorted = testing_support::sampleCamera();
  distorted.dist[2] = 900.0;
  distorted.dist[3] = 0.96;
  const CameraParam cameras[] = {testing_support::sampleCamera(), pinholeCamera(), distorted,
                                 changeCameraSize(testing_support::sampleCamera(), 320, 240)};
  int fitted = 0;
  for (int round = 0; round < 600; ++round) {
    const CameraParam& camera = cameras[round % 4];
    PoseSpec spec;
    spec.tiltX = round % 7 == 0 ? 0.0 : (unit(random) - 0.5) * 160.0;
    spec.tiltY = round % 7 == 0 ? 0.0 : (unit(random) - 0.5) * 160.0;
    spec.spin = unit(random) * 360.0;
    spec.position[0] = (unit(random) - 0.5) * 300.0;
    spec.position[1] = (unit(random) - 0.5) * 200.0;
    spec.position[2] = 150.0 + unit(random) * 1500.0;
    double truth[3][4];
    makeTransform(spec, truth);
    MarkerInfo marker = idealMarker(camera, truth, kWidth, static_cast<int>(random() % 4));
    if (round % 3 != 0) {
      for (auto& v : marker.vertex) {
        for (double& x : v) x += (unit(random) - 0.5) * 2.0;
      }
    }
    if (round % 5 == 1) {
      for (auto& l : marker.line) {
        for (double& x : l) x *= 1.0 + (unit(random) - 0.5) * 1e-3;
      }
    }
    marker.dir = static_cast<int>(random() % 5) - 1;
    const double centre[2] = {round % 2 ? 0.0 : (unit(random) - 0.5) * 30.0,
                              round % 2 ? 0.0 : (unit(random) - 0.5) * 30.0};
    ASSERT_NO_FATAL_FAILURE(expectSameAsReference(camera, marker, centre, round % 4 == 3 ? 55.5 : kWidth, fitted))
        << "round " << round;
  }
  EXPECT_GT(fitted, 500);
}

// Markers the whole tracker detects in rendered frames, blurred and noisy.
TEST(PoseReference, DetectedMarkersGiveTheSameBits) {
  const CameraParam camera = testing_support::sampleCamera();
  Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(camera));
  std::mt19937 random(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int fitted = 0;
  for (int frame = 0; frame < 12; ++frame) {
    std::vector<SceneMarker> scene;
    for (int m = 0; m < 4; ++m) {
      const PoseSpec spec{(unit(random) - 0.5) * 100.0,
                          (unit(random) - 0.5) * 100.0,
                          unit(random) * 360.0,
                          {(m % 2 - 0.5) * 220.0, (m / 2 - 0.5) * 160.0, 550.0 + unit(random) * 300.0}};
      scene.push_back(testing_support::quadrantMarker(kWidth, spec));
    }
    SceneOptions options;
    options.blurSigma = 0.3 + unit(random);
    options.noiseSigma = unit(random) * 4.0;
    options.seed = static_cast<std::uint32_t>(frame + 1);
    const cv::Mat image = renderScene(camera, scene, options);
    const MarkerInfo* list = nullptr;
    int count = 0;
    ASSERT_EQ(tracker.detectMarkers({image.data, image.cols, image.rows}, 100, &list, &count), 0);
    for (int i = 0; i < count; ++i) {
      ASSERT_NO_FATAL_FAILURE(expectSameAsReference(camera, list[i], kOrigin, kWidth, fitted)) << "frame " << frame;
    }
  }
  EXPECT_GT(fitted, 30);
}

}  // namespace
}  // namespace markers
