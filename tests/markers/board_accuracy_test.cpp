// How close the board poses come to the truth on rendered boards: flat 3 x 2
// boards of the fixture patterns, sized for their distance (300 to 1500 mm),
// tilted up to 60 degrees, some with markers hidden, and the folded fixture
// board; noise and blur as a camera gives them. The exact mode's board pose
// is ARToolKit's; the refined mode's must be found wherever the exact one is
// and come within 0.05 % of the distance and 0.05 degrees (medians).
#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markers/board_file.h"
#include "markers/tracker.h"
#include "sim/scene_board.h"
#include "sim/scene_renderer.h"
#include "tests/markers/board_fixtures.h"
#include "tests/support/scene_failure.h"

namespace markers {
namespace {

using namespace testing_support;
using Pose = std::array<std::array<double, 4>, 3>;

constexpr double kPi = 3.14159265358979323846;
const char* const kPatterns[6] = {"patt.own_t",     "patt.own_l",         "patt.own_blocks",
                                  "patt.extra_key", "patt.extra_blocks2", "patt.extra_blocks3"};

// A 3 x 2 board of markers `width` wide, `gap` apart, written into `dir`
// with absolute pattern paths.
std::string writeGridBoard(const ScratchDir& dir, const std::string& name, double width, double gap) {
  std::ostringstream text;
  text.precision(17);
  text << "6\n";
  for (int i = 0; i < 6; ++i) {
    const double x = (i % 3) * (width + gap), y = -(i / 3) * (width + gap);
    text << renderedBoardFile(kPatterns[i]) << "\n"
         << width << "\n0 0\n1 0 0 " << x << "\n0 1 0 " << y << "\n0 0 1 0\n";
  }
  return dir.write(name, text.str());
}

void multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// A board facing the camera (its x to the right, y up), spun by `spin`
// about its normal, then tilted by `tilt` about the camera-frame axis at
// `axis` degrees from x in the picture plane; its middle at (x, y, z).
Pose boardPose(const BoardLayout& layout, double tilt, double axis, double spin, double x, double y, double z) {
  const double s = spin * kPi / 180, t = tilt * kPi / 180, a = axis * kPi / 180;
  const double facing[3][3] = {{std::cos(s), -std::sin(s), 0}, {-std::sin(s), -std::cos(s), 0}, {0, 0, -1}};
  // Rodrigues' rotation about (cos a, sin a, 0).
  const double u[3] = {std::cos(a), std::sin(a), 0};
  double turn[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const double cross[3][3] = {{0, -u[2], u[1]}, {u[2], 0, -u[0]}, {-u[1], u[0], 0}};
      turn[r][c] = (r == c ? std::cos(t) : 0.0) + std::sin(t) * cross[r][c] + (1 - std::cos(t)) * u[r] * u[c];
    }
  double rotation[3][3];
  multiply(turn, facing, rotation);
  double middle[3];
  sim::boardMiddle(layout, middle);
  Pose pose;
  const double at[3] = {x, y, z};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) pose[r][c] = rotation[r][c];
    pose[r][3] = at[r] - (rotation[r][0] * middle[0] + rotation[r][1] * middle[1] + rotation[r][2] * middle[2]);
  }
  return pose;
}

struct Errors {
  double translation = 0.0;  // at the board's middle, of the distance
  double rotation = 0.0;     // degrees
};

Errors errorsOf(const BoardLayout& layout, const double pose[3][4], const Pose& truth) {
  double middle[3];
  sim::boardMiddle(layout, middle);
  double d2 = 0.0, distance2 = 0.0, trace = 0.0;
  for (int r = 0; r < 3; ++r) {
    double estimated = pose[r][3], real = truth[r][3];
    for (int c = 0; c < 3; ++c) {
      estimated += pose[r][c] * middle[c];
      real += truth[r][c] * middle[c];
      trace += pose[r][c] * truth[r][c];
    }
    d2 += (estimated - real) * (estimated - real);
    distance2 += real * real;
  }
  return {std::sqrt(d2 / distance2), std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / kPi};
}

struct AccuracyCase {
  double distance, tilt, axis, spin, x, y;
  std::vector<int> hidden;  // entries not drawn
  bool folded = false;      // the folded fixture board instead of a flat one
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

TEST(BoardAccuracy, RefinedPoseIsFoundWhereTheExactOneIsAndComesCloseToTheTruth) {
  CameraParam camera;
  ASSERT_EQ(loadCameraParam(renderedBoardFile("camera_own_640x480.dat"), camera), 0);
  ScratchDir dir;
  std::vector<AccuracyCase> cases;
  const double distances[] = {300, 450, 600, 800, 1000, 1250, 1500};
  const double tilts[] = {10, 25, 40, 50, 60};
  int k = 0;
  for (const double d : distances) {
    for (const double tilt : tilts) {
      ++k;
      std::vector<int> hidden;
      if (k % 4 == 1) hidden = {k % 6};
      if (k % 7 == 3) hidden = {(k + 1) % 6, (k + 3) % 6};
      cases.push_back({d, tilt, 37.0 * k, 23.0 * k - 40, 0.04 * d * std::sin(k), 0.03 * d * std::cos(k), hidden});
    }
  }
  for (const double d : {750.0, 850.0, 950.0}) cases.push_back({d, 30, 100, -10, 10, 0, {}, true});

  std::vector<double> exactT, exactR, refinedT, refinedR;
  int exactFound = 0, refinedFound = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const AccuracyCase& a = cases[c];
    const std::string boardFile =
        a.folded ? renderedBoardFile("boardB.dat")
                 : writeGridBoard(dir, "grid" + std::to_string(c) + ".dat", 0.085 * a.distance, 0.03 * a.distance);
    sim::SceneBoard board;
    ASSERT_TRUE(tobrel::test::sceneSucceeded(sim::loadSceneBoard(boardFile, board)));
    const Pose truth = boardPose(board.layout, a.tilt, a.axis, a.spin, a.x, a.y, a.distance);
    double t[3][4];
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 4; ++q) t[r][q] = truth[r][q];
    std::vector<sim::SceneMarker> drawn;
    const auto all = sim::boardMarkers(board, t);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (std::find(a.hidden.begin(), a.hidden.end(), static_cast<int>(i)) == a.hidden.end()) drawn.push_back(all[i]);
    }
    sim::SceneOptions options;
    options.noiseSigma = 3.0;
    options.blurSigma = 0.8;
    options.seed = static_cast<std::uint32_t>(c + 1);
    const cv::Mat picture = sim::renderScene(camera, drawn, options);
    const GreyImage image{picture.ptr<std::uint8_t>(), picture.cols, picture.rows};

    double found[2][3][4];
    bool seen[2] = {false, false};
    for (const TrackingMode mode : {TrackingMode::kExact, TrackingMode::kRefined}) {
      Tracker tracker;
      ASSERT_TRUE(tracker.setCamera(camera));
      tracker.setMode(mode);
      ASSERT_EQ(tracker.loadBoard(boardFile), 0);
      const MarkerInfo* list = nullptr;
      int count = 0;
      ASSERT_EQ(tracker.detectMarkers(image, 100, &list, &count, &image), 0);
      const Board* result = tracker.board(0);
      const int m = static_cast<int>(mode);
      seen[m] = result->error >= 0.0;
      std::copy(&result->pose[0][0], &result->pose[0][0] + 12, &found[m][0][0]);
    }
    SCOPED_TRACE("case " + std::to_string(c) + " at " + std::to_string(a.distance) + " mm, tilt " +
                 std::to_string(a.tilt));
    if (!seen[0]) continue;
    ++exactFound;
    EXPECT_TRUE(seen[1]) << "refined board lost where the exact one is found";
    if (!seen[1]) continue;
    ++refinedFound;
    const Errors exact = errorsOf(board.layout, found[0], truth);
    const Errors refined = errorsOf(board.layout, found[1], truth);
    exactT.push_back(exact.translation);
    exactR.push_back(exact.rotation);
    refinedT.push_back(refined.translation);
    refinedR.push_back(refined.rotation);
  }
  // Most views are found at all (markers of 26 px and up at 60 degrees).
  EXPECT_GE(exactFound, static_cast<int>(cases.size()) * 3 / 4);
  EXPECT_EQ(refinedFound, exactFound);
  std::cout << "boards: " << exactFound << " of " << cases.size() << " found; exact median " << 100 * median(exactT)
            << " % of the distance, " << median(exactR) << " deg; refined median " << 100 * median(refinedT) << " %, "
            << median(refinedR) << " deg; refined worst " << 100 * *std::max_element(refinedT.begin(), refinedT.end())
            << " %, " << *std::max_element(refinedR.begin(), refinedR.end()) << " deg\n";
  EXPECT_LE(median(refinedT), 0.0005);
  EXPECT_LE(median(refinedR), 0.05);
}

}  // namespace
}  // namespace markers
