// Detection of rendered markers against the renderer's ground truth: the
// right pattern, the orientation that pairs each corner with its true
// corner, and corners close to the true ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "marker_fixtures.h"
#include "markers/tracker.h"
#include "pose_fixtures.h"
#include "sim/scene_renderer.h"

namespace markers {
namespace {

using sim::MarkerTruth;
using sim::renderScene;
using sim::SceneMarker;
using sim::SceneOptions;
using testing_support::PoseSpec;
using testing_support::ScratchDir;

// The contour runs through the centres of the border pixels, so detected
// corners lie up to about a pixel inside the true ones; blur adds a little.
constexpr double kCornerTolerance = 2.0;  // pixels
constexpr double kWidth = 80.0;

cv::Mat grid(bool (*dark)(int r, int c)) {
  cv::Mat g(16, 16, CV_8UC1);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) g.at<std::uint8_t>(r, c) = dark(r, c) ? 0 : 255;
  }
  return g;
}

bool quadrantCell(int r, int c) { return r < 8 && c < 8; }
bool arrowCell(int r, int c) { return (r < 4 && c >= 4 && c < 12) || (c >= 6 && c < 10 && r < 13); }

// The orientation whose corner numbering pairs vertex[(4 - dir + k) % 4]
// with true corner k, and its largest corner distance (observed pixels).
double cornerDistance(const CameraParam& camera, const MarkerInfo& m, const MarkerTruth& truth, int dir) {
  double worst = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double* v = m.vertex[(4 - dir + k) % 4];
    double ox, oy;
    idealToObserved(camera.dist, v[0], v[1], ox, oy);
    worst = std::max(worst, std::hypot(ox - truth.corners[k][0], oy - truth.corners[k][1]));
  }
  return worst;
}

struct SceneCase {
  const char* name;
  int width, height;
  double blur, noise;
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class RenderedDetection : public testing::TestWithParam<SceneCase> {};

TEST_P(RenderedDetection, EveryPatternInEveryRotationIsFoundWithItsDirection) {
  const SceneCase& c = GetParam();
  const CameraParam camera = changeCameraSize(testing_support::sampleCamera(), c.width, c.height);
  ScratchDir dir;
  Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(camera));
  ASSERT_EQ(tracker.loadPattern(dir.write("quadrant.patt", testing_support::patternText([](int r, int c) {
                                            return quadrantCell(r, c) ? 0 : 255;
                                          }))),
            0);
  ASSERT_EQ(tracker.loadPattern(dir.write(
                "arrow.patt", testing_support::patternText([](int r, int c) { return arrowCell(r, c) ? 0 : 255; }))),
            1);

  const double scale = c.width / 640.0;
  std::set<int> directions[2];
  for (int spin = 0; spin < 4; ++spin) {
    SCOPED_TRACE(testing::Message() << "spin " << spin * 90);
    // Two markers side by side, tilted differently, both turned by spin.
    std::vector<SceneMarker> scene(2);
    for (int i = 0; i < 2; ++i) {
      scene[i].pattern = grid(i == 0 ? quadrantCell : arrowCell);
      scene[i].width = kWidth;
      PoseSpec pose;
      pose.tiltX = i == 0 ? 25.0 : -15.0;
      pose.tiltY = i == 0 ? -10.0 : 30.0;
      pose.spin = spin * 90.0 + 7.0;
      pose.position[0] = (i == 0 ? -90.0 : 90.0);
      pose.position[1] = 10.0;
      pose.position[2] = 450.0 * std::max(1.0, 0.7 * scale);  // similar size in pixels
      testing_support::makeTransform(pose, scene[i].transform);
    }
    SceneOptions options;
    options.width = c.width;
    options.height = c.height;
    options.blurSigma = c.blur;
    options.noiseSigma = c.noise;
    options.supersample = 2;  // keeps the large scenes quick
    std::vector<MarkerTruth> truth;
    const cv::Mat image = renderScene(camera, scene, options, &truth);
    ASSERT_TRUE(truth[0].inside && truth[1].inside);

    Tracker fresh;  // no history between the rotations
    ASSERT_TRUE(fresh.setCamera(camera));
    ASSERT_EQ(fresh.loadPattern(dir.file("quadrant.patt")), 0);
    ASSERT_EQ(fresh.loadPattern(dir.file("arrow.patt")), 1);
    const MarkerInfo* list = nullptr;
    int count = 0;
    ASSERT_EQ(fresh.detectMarkers({image.data, image.cols, image.rows}, 100, &list, &count), 0);
    ASSERT_EQ(count, 2);
    for (int j = 0; j < 2; ++j) {
      const MarkerInfo& m = list[j];
      ASSERT_TRUE(m.id == 0 || m.id == 1) << "id " << m.id << " cf " << m.cf << " at " << m.pos[0];
      const MarkerTruth& t = truth[m.id];
      EXPECT_GT(m.cf, 0.8);
      directions[m.id].insert(m.dir);
      double best = 1e9;
      int bestDir = -1;
      for (int d = 0; d < 4; ++d) {
        const double distance = cornerDistance(camera, m, t, d);
        if (distance < best) {
          best = distance;
          bestDir = d;
        }
      }
      EXPECT_EQ(m.dir, bestDir) << "pattern " << m.id;
      EXPECT_LT(best, kCornerTolerance) << "pattern " << m.id;
    }
    EXPECT_NE(list[0].id, list[1].id);
  }
  EXPECT_EQ(directions[0].size(), 4u);
  EXPECT_EQ(directions[1].size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, RenderedDetection,
                         testing::Values(SceneCase{"Sharp640x480", 640, 480, 0.0, 0.0},
                                         SceneCase{"Blurred640x480", 640, 480, 0.8, 3.0},
                                         SceneCase{"Blurred1280x720", 1280, 720, 1.0, 3.0},
                                         SceneCase{"Sharp1920x1080", 1920, 1080, 0.0, 0.0}),
                         [](const auto& info) { return info.param.name; });

// A pattern with a dark square of its own inside (a region apart from the
// border, a candidate too once the marker is large) and a corner mark.
bool islandCell(int r, int c) { return (r >= 5 && r < 11 && c >= 5 && c < 11) || (r < 3 && c < 3); }

struct CrowdCase {
  const char* name;
  int width, height;
  int columns, rows;  // markers in a grid filling the frame
  double pixels;      // a marker's side, about, pixels
};

void PrintTo(const CrowdCase& c, std::ostream* os) { *os << c.name; }

class CrowdedFrames : public testing::TestWithParam<CrowdCase> {};

// Large frames show more candidate squares than ARToolKit's 30: every
// marker is found, each once, near its true place.
TEST_P(CrowdedFrames, EveryMarkerIsFound) {
  const CrowdCase& c = GetParam();
  const CameraParam camera = changeCameraSize(testing_support::sampleCamera(), c.width, c.height);
  ScratchDir dir;
  Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(camera));
  ASSERT_EQ(tracker.loadPattern(dir.write(
                "island.patt", testing_support::patternText([](int r, int c) { return islandCell(r, c) ? 0 : 255; }))),
            0);

  // Face-on markers at a depth that gives them the wanted size, one per
  // grid cell, each slightly turned.
  const double depth = camera.mat[0][0] * kWidth / c.pixels;
  std::vector<SceneMarker> scene;
  for (int row = 0; row < c.rows; ++row) {
    for (int column = 0; column < c.columns; ++column) {
      const double u = (column + 0.5) * c.width / c.columns, v = (row + 0.5) * c.height / c.rows;
      PoseSpec pose;
      pose.spin = 5.0 * ((row + column) % 5) - 10.0;
      pose.tiltX = 8.0 * (row % 3) - 8.0;
      pose.position[0] = (u - camera.mat[0][2]) * depth / camera.mat[0][0];
      pose.position[1] = (v - camera.mat[1][2]) * depth / camera.mat[1][1];
      pose.position[2] = depth;
      SceneMarker marker;
      marker.pattern = grid(islandCell);
      marker.width = kWidth;
      testing_support::makeTransform(pose, marker.transform);
      scene.push_back(marker);
    }
  }
  SceneOptions options;
  options.width = c.width;
  options.height = c.height;
  options.supersample = 1;  // keeps the large frames quick
  options.blurSigma = 0.7;
  std::vector<MarkerTruth> truth;
  const cv::Mat image = renderScene(camera, scene, options, &truth);
  for (const MarkerTruth& t : truth) ASSERT_TRUE(t.inside);

  const MarkerInfo* list = nullptr;
  int count = 0;
  ASSERT_EQ(tracker.detectMarkers({image.data, image.cols, image.rows}, 100, &list, &count), 0);
  std::vector<int> foundTimes(truth.size(), 0);
  for (int j = 0; j < count; ++j) {
    if (list[j].id != 0) continue;
    for (std::size_t i = 0; i < truth.size(); ++i) {
      double middle[2] = {0.0, 0.0};
      for (const auto& corner : truth[i].corners) {
        middle[0] += corner[0] / 4.0;
        middle[1] += corner[1] / 4.0;
      }
      if (std::hypot(list[j].pos[0] - middle[0], list[j].pos[1] - middle[1]) < c.pixels / 4.0) ++foundTimes[i];
    }
  }
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_EQ(foundTimes[i], 1) << "marker " << i;
}

INSTANTIATE_TEST_SUITE_P(Frames, CrowdedFrames,
                         testing::Values(CrowdCase{"UltraHd30Markers", 3840, 2160, 6, 5, 300.0},
                                         CrowdCase{"FullHd100Markers", 1920, 1080, 10, 10, 80.0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace markers
