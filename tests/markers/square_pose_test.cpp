// The refined mode's pose: both solutions of a square from its corners, the
// choice between them, and the previous pose keeping an ambiguous view
// from flipping.
#include "markers/square_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "marker_fixtures.h"
#include "markers/refined_tracking.h"
#include "pose_fixtures.h"

namespace markers {
namespace {

using testing_support::makeTransform;
using testing_support::PoseSpec;
using testing_support::projectIdeal;
using testing_support::relativeTranslationError;
using testing_support::rotationErrorDegrees;

// From exact corners only rounding and the solver's stopping rule remain.
constexpr double kExactTranslationTolerance = 1e-7;  // relative to the distance
constexpr double kExactRotationToleranceDegrees = 1e-5;
constexpr double kExactRmsTolerance = 1e-6;  // pixels

// The corners of a unit square placed by `transform` (its translation per
// unit of side), in the marker points' order.
void unitSquareCorners(const CameraParam& camera, const double transform[3][4], double corners[4][2]) {
  const double points[4][2] = {{-0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}, {-0.5, -0.5}};
  for (int k = 0; k < 4; ++k) projectIdeal(camera, transform, points[k][0], points[k][1], corners[k]);
}

// A pose of PoseSpec with its position given per unit of side.
void unitTransform(const PoseSpec& spec, double width, double transform[3][4]) {
  makeTransform(spec, transform);
  for (int r = 0; r < 3; ++r) transform[r][3] /= width;
}

void toTransform(const SquarePose& pose, double transform[3][4]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) transform[r][c] = pose.rotation[r][c];
    transform[r][3] = pose.translation[r];
  }
}

struct SquareCase {
  const char* name;
  PoseSpec pose;
};

void PrintTo(const SquareCase& c, std::ostream* os) { *os << c.name; }

class SquarePoseFromExactCorners : public testing::TestWithParam<SquareCase> {};

TEST_P(SquarePoseFromExactCorners, FirstSolutionIsTheTruthAndTheSecondItsMirror) {
  const CameraParam camera = testing_support::sampleCamera();
  double truth[3][4];
  unitTransform(GetParam().pose, 80.0, truth);
  double corners[4][2];
  unitSquareCorners(camera, truth, corners);

  SquarePose poses[2];
  const int count = solveSquarePoses(camera.mat, corners, poses);
  ASSERT_GE(count, 1);
  double first[3][4];
  toTransform(poses[0], first);
  EXPECT_LT(relativeTranslationError(first, truth), kExactTranslationTolerance);
  EXPECT_LT(rotationErrorDegrees(first, truth), kExactRotationToleranceDegrees);
  EXPECT_LT(poses[0].rmsError, kExactRmsTolerance);
  EXPECT_GT(first[2][3], 0.0);
  if (GetParam().pose.tiltX != 0.0 || GetParam().pose.tiltY != 0.0) {
    // A tilted view has a mirror: in front of the camera, fitting worse.
    ASSERT_EQ(count, 2);
    double second[3][4];
    toTransform(poses[1], second);
    EXPECT_GT(second[2][3], 0.0);
    EXPECT_GT(rotationErrorDegrees(second, truth), 1.0);
    EXPECT_GE(poses[1].rmsError, poses[0].rmsError);
  }
}

INSTANTIATE_TEST_SUITE_P(Poses, SquarePoseFromExactCorners,
                         testing::Values(SquareCase{"FaceOn", {0, 0, 0, {0, 0, 500}}},
                                         SquareCase{"FaceOnTurned", {0, 0, 135, {40, -30, 600}}},
                                         SquareCase{"Tilted", {30, 0, 20, {0, 0, 500}}},
                                         SquareCase{"TiltedBothWays", {20, -25, 200, {-50, 30, 450}}},
                                         SquareCase{"Steep", {70, 0, 45, {0, 0, 400}}},
                                         SquareCase{"FarOffAxis", {10, 5, 300, {150, 100, 1500}}},
                                         SquareCase{"Close", {40, -30, 10, {0, 0, 150}}}),
                         [](const testing::TestParamInfo<SquareCase>& info) { return std::string(info.param.name); });

TEST(SquarePose, CornersOfNoSquareGiveNoPose) {
  const CameraParam camera = testing_support::sampleCamera();
  const double same[4][2] = {{300, 200}, {300, 200}, {300, 200}, {300, 200}};
  const double collinear[4][2] = {{100, 200}, {200, 200}, {300, 200}, {400, 200}};
  const double notFinite[4][2] = {{100, 100}, {NAN, 100}, {200, 200}, {100, 200}};
  SquarePose poses[2];
  EXPECT_EQ(solveSquarePoses(camera.mat, same, poses), 0);
  EXPECT_EQ(solveSquarePoses(camera.mat, collinear, poses), 0);
  EXPECT_EQ(solveSquarePoses(camera.mat, notFinite, poses), 0);

  const double square[4][2] = {{280, 200}, {360, 200}, {360, 280}, {280, 280}};
  CameraParam noFocalLength = camera;
  noFocalLength.mat[0][0] = 0.0;
  EXPECT_EQ(solveSquarePoses(noFocalLength.mat, square, poses), 0);
  EXPECT_GE(solveSquarePoses(camera.mat, square, poses), 1);
}

// Two poses a small tilt apart either way, with the errors given.
void mirrorPair(double firstError, double secondError, SquarePose poses[2]) {
  double a[3][4], b[3][4];
  makeTransform({12, 0, 0, {0, 0, 10}}, a);
  makeTransform({-12, 0, 0, {0, 0, 10}}, b);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      poses[0].rotation[r][c] = a[r][c];
      poses[1].rotation[r][c] = b[r][c];
    }
  }
  poses[0].rmsError = firstError;
  poses[1].rmsError = secondError;
}

TEST(SquarePose, PreviousPoseDecidesOnlyBetweenSolutionsThatFitAlike) {
  struct Case {
    const char* name;
    double firstError, secondError;
    int count;
    int previous;  // -1 none, else the solution the marker had
    int chosen;
  };
  const Case cases[] = {
      {"no previous pose", 0.10, 0.11, 2, -1, 0},
      {"alike, previous was the second", 0.10, 0.11, 2, 1, 1},
      {"alike, previous was the first", 0.10, 0.11, 2, 0, 0},
      {"second clearly worse", 0.10, 2.0, 2, 1, 0},
      {"one solution only", 0.10, 0.11, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SquarePose poses[2];
    mirrorPair(c.firstError, c.secondError, poses);
    const double(*previous)[3] = c.previous < 0 ? nullptr : poses[c.previous].rotation;
    EXPECT_EQ(choosePose(poses, c.count, previous), c.chosen);
  }
}

// --- Continuity through the refined steps ---------------------------------

// A far, slightly tilted marker whose corners lean towards its mirror pose,
// so that the mirror fits a little better: alone the mirror is taken; with
// the marker's previous pose at the truth, the truth is kept.
TEST(SquarePose, PreviousDetectionKeepsAnAmbiguousMarkerFromFlipping) {
  const CameraParam camera = testing_support::sampleCamera();
  constexpr double kWidth = 80.0;
  double truth[3][4];
  unitTransform({8, 0, 30, {0, 0, 1500}}, kWidth, truth);
  double corners[4][2];
  unitSquareCorners(camera, truth, corners);
  SquarePose poses[2];
  ASSERT_EQ(solveSquarePoses(camera.mat, corners, poses), 2);
  double mirror[3][4], mirrorCorners[4][2];
  toTransform(poses[1], mirror);
  unitSquareCorners(camera, mirror, mirrorCorners);

  MarkerInfo marker;
  marker.id = 0;
  marker.dir = 0;
  marker.cf = 0.9;
  marker.area = 1000;
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 2; ++j) {
      marker.vertex[k][j] = corners[k][j] + 0.6 * (mirrorCorners[k][j] - corners[k][j]);
      marker.pos[j] += marker.vertex[k][j] / 4.0;
    }
  }
  const auto placedRotation = [&](RefinedTracking& refined) {
    MarkerInfo current = marker;
    refined.placeMarkers(camera, &current, 1);
    EXPECT_TRUE(current.placement.posed);
    double placed[3][4];
    const double origin[2] = {0.0, 0.0};
    placementTransform(current.placement, origin, 1.0, placed);
    return rotationErrorDegrees(placed, truth);
  };

  RefinedTracking alone;
  const double flipped = placedRotation(alone);
  EXPECT_GT(flipped, 5.0) << "the corners should favour the mirror";

  RefinedTracking continued;
  MarkerInfo previous = marker;
  previous.placement.posed = true;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) previous.placement.rotation[r][c] = truth[r][c];
  }
  continued.remember(&previous, 1);
  EXPECT_LT(placedRotation(continued), 2.0);

  // A previous marker of another pattern, or elsewhere, is not this one.
  for (const auto& [id, shift] : {std::pair{1, 0.0}, std::pair{0, 200.0}}) {
    MarkerInfo other = previous;
    other.id = id;
    other.pos[0] += shift;
    RefinedTracking elsewhere;
    elsewhere.remember(&other, 1);
    EXPECT_DOUBLE_EQ(placedRotation(elsewhere), flipped) << "id " << id << " shift " << shift;
  }
}

}  // namespace
}  // namespace markers
