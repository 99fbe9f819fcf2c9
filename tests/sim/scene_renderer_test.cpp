#include "sim/scene_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "markers/tracker.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/markers/pose_fixtures.h"

namespace markers {
namespace {

using sim::MarkerTruth;
using sim::renderScene;
using sim::SceneMarker;
using sim::SceneOptions;
using testing_support::makeTransform;
using testing_support::PoseSpec;

constexpr double kWidth = 80.0;

// A distortion-free camera in which a face-on 80-unit marker at distance
// 400 spans exactly the pixels 120 ... 199 and 80 ... 159.
CameraParam alignedCamera() { return makeCamera(320, 240, 400.0, 400.0, 159.5, 119.5, 0.0); }

SceneMarker faceOnMarker(double x = 0.0, double y = 0.0, double z = 400.0) {
  return testing_support::quadrantMarker(kWidth, PoseSpec{0, 0, 0, {x, y, z}});
}

SceneOptions smallScene() {
  SceneOptions options;
  options.width = 320;
  options.height = 240;
  return options;
}

int countValue(const cv::Mat& image, int value) { return cv::countNonZero(image == value); }

TEST(SceneRenderer, PaintsBorderPatternAndBackgroundOnThePixelGrid) {
  std::vector<MarkerTruth> truth;
  const cv::Mat image = renderScene(alignedCamera(), {faceOnMarker()}, smallScene(), &truth);
  ASSERT_EQ(image.type(), CV_8UC1);
  ASSERT_EQ(image.size(), cv::Size(320, 240));
  // Border 80^2 - 40^2 plus the pattern's black quadrant, 20 x 20 pixels at
  // the marker's -x, +y corner (top left on screen); nothing else is grey.
  EXPECT_EQ(countValue(image, 0), 4800 + 400);
  EXPECT_EQ(countValue(image, 255), 320 * 240 - 5200);
  EXPECT_EQ(countValue(image(cv::Rect(140, 100, 20, 20)), 0), 400);
  EXPECT_EQ(countValue(image(cv::Rect(160, 100, 20, 40)), 255), 800);
  EXPECT_EQ(countValue(image(cv::Rect(140, 120, 20, 20)), 255), 400);
  EXPECT_EQ(countValue(image(cv::Rect(120, 80, 80, 80)), 0), 5200);

  ASSERT_EQ(truth.size(), 1u);
  const double corners[4][2] = {{119.5, 79.5}, {199.5, 79.5}, {199.5, 159.5}, {119.5, 159.5}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(truth[0].corners[k][0], corners[k][0], 1e-9) << k;
    EXPECT_NEAR(truth[0].corners[k][1], corners[k][1], 1e-9) << k;
  }
  EXPECT_TRUE(truth[0].inFront);
  EXPECT_TRUE(truth[0].inside);
}

TEST(SceneRenderer, SupersamplingShadesPartlyCoveredPixels) {
  // Half a pixel to the right: the edge columns are half covered.
  const CameraParam camera = makeCamera(320, 240, 400.0, 400.0, 160.0, 119.5, 0.0);
  const cv::Mat image = renderScene(camera, {faceOnMarker()}, smallScene());
  for (const int column : {120, 200}) {
    for (const int row : {90, 150}) EXPECT_NEAR(image.at<std::uint8_t>(row, column), 127.5, 0.5) << column;
  }
  SceneOptions single = smallScene();
  single.supersample = 1;
  const cv::Mat sharp = renderScene(camera, {faceOnMarker()}, single);
  EXPECT_EQ(countValue(sharp, 0) + countValue(sharp, 255), 320 * 240);
}

TEST(SceneRenderer, DistortionBendsTheMarkerLikeTheCamera) {
  const CameraParam camera = changeCameraSize(testing_support::sampleCamera(), 320, 240);
  SceneMarker marker;
  marker.width = kWidth;
  makeTransform(PoseSpec{25, -20, 30, {20, 10, 300}}, marker.transform);
  std::vector<MarkerTruth> truth;
  const cv::Mat image = renderScene(camera, {marker}, smallScene(), &truth);
  ASSERT_EQ(truth.size(), 1u);
  double centre[2] = {0.0, 0.0};
  for (int k = 0; k < 4; ++k) {
    // Ground truth: projection, then the lens model.
    double ideal[2], observed[2];
    testing_support::projectIdeal(camera, marker.transform, k == 0 || k == 3 ? -40 : 40, k < 2 ? 40 : -40, ideal);
    idealToObserved(camera.dist, ideal[0], ideal[1], observed[0], observed[1]);
    EXPECT_NEAR(truth[0].corners[k][0], observed[0], 1e-9);
    EXPECT_NEAR(truth[0].corners[k][1], observed[1], 1e-9);
    centre[0] += observed[0] / 4;
    centre[1] += observed[1] / 4;
  }
  // Two pixels inside each true corner is black, two outside is white.
  for (int k = 0; k < 4; ++k) {
    const double dx = truth[0].corners[k][0] - centre[0], dy = truth[0].corners[k][1] - centre[1];
    const double length = std::hypot(dx, dy);
    const auto at = [&](double offset) {
      return image.at<std::uint8_t>(static_cast<int>(std::lround(truth[0].corners[k][1] + dy / length * offset)),
                                    static_cast<int>(std::lround(truth[0].corners[k][0] + dx / length * offset)));
    };
    EXPECT_EQ(at(-2.5), 0) << k;
    EXPECT_EQ(at(2.5), 255) << k;
  }
}

TEST(SceneRenderer, MarkersCutByTheImageEdgeArePaintedUpToIt) {
  // Centred on the left image edge: columns 0 ... 39 of the marker show,
  // its right border (20 x 80 pixels) and the left halves of the top and
  // bottom borders (2 x 20 x 20); the black quadrant lies outside.
  std::vector<MarkerTruth> truth;
  const cv::Mat image = renderScene(alignedCamera(), {faceOnMarker(-160, 0, 400)}, smallScene(), &truth);
  EXPECT_EQ(countValue(image, 0), 1600 + 800);
  EXPECT_EQ(countValue(image(cv::Rect(0, 80, 40, 80)), 0), 2400);
  EXPECT_TRUE(truth[0].inFront);
  EXPECT_FALSE(truth[0].inside);
}

TEST(SceneRenderer, MarkersBehindTheCameraAreNotDrawn) {
  std::vector<MarkerTruth> truth;
  const cv::Mat image = renderScene(alignedCamera(), {faceOnMarker(0, 0, -400)}, smallScene(), &truth);
  EXPECT_EQ(countValue(image, 255), 320 * 240);
  ASSERT_EQ(truth.size(), 1u);
  EXPECT_FALSE(truth[0].inFront);
  EXPECT_FALSE(truth[0].inside);

  // Tilted through the camera's plane: only the part in front is drawn.
  SceneMarker straddling;
  straddling.width = kWidth;
  makeTransform(PoseSpec{80, 0, 0, {0, 0, 20}}, straddling.transform);
  const cv::Mat cut = renderScene(alignedCamera(), {straddling}, smallScene(), &truth);
  EXPECT_GT(countValue(cut, 0), 0);
  EXPECT_GT(countValue(cut, 255), 0);
  EXPECT_FALSE(truth[0].inFront);
}

TEST(SceneRenderer, LaterMarkersCoverEarlierOnes) {
  SceneMarker blank = faceOnMarker();
  blank.pattern = cv::Mat();  // white interior
  const SceneMarker small = [] {
    SceneMarker m = faceOnMarker(0, 0, 800);  // half the size, in the middle of the view
    m.pattern = cv::Mat();
    return m;
  }();
  // Pixel (145, 110) lies in the big marker's white interior and on the
  // small marker's border.
  EXPECT_EQ(renderScene(alignedCamera(), {blank, small}, smallScene()).at<std::uint8_t>(110, 145), 0);
  EXPECT_EQ(renderScene(alignedCamera(), {small, blank}, smallScene()).at<std::uint8_t>(110, 145), 255);
}

TEST(SceneRenderer, NoiseIsSeededAndHasTheRequestedSpread) {
  SceneOptions options = smallScene();
  options.background = cv::Scalar(128, 128, 128);
  options.noiseSigma = 5.0;
  options.seed = 7;
  const cv::Mat a = renderScene(alignedCamera(), {}, options);
  const cv::Mat b = renderScene(alignedCamera(), {}, options);
  EXPECT_EQ(cv::countNonZero(a != b), 0);
  options.seed = 8;
  EXPECT_GT(cv::countNonZero(a != renderScene(alignedCamera(), {}, options)), 0);
  cv::Scalar mean, spread;
  cv::meanStdDev(a, mean, spread);
  EXPECT_NEAR(mean[0], 128.0, 0.2);
  EXPECT_NEAR(spread[0], 5.0, 0.2);
}

TEST(SceneRenderer, BlurAndGradientChangeTheImageAsAsked) {
  SceneOptions options = smallScene();
  options.blurSigma = 1.5;
  const cv::Mat blurred = renderScene(alignedCamera(), {faceOnMarker()}, options);
  const int edge = blurred.at<std::uint8_t>(90, 120);  // first border column
  EXPECT_GT(edge, 20);
  EXPECT_LT(edge, 235);

  options = smallScene();
  options.gradient = 0.5;
  const cv::Mat lit = renderScene(alignedCamera(), {}, options);
  EXPECT_EQ(lit.at<std::uint8_t>(10, 0), 255);
  EXPECT_NEAR(lit.at<std::uint8_t>(10, 319), 127.5, 0.5);
}

TEST(SceneRenderer, ColourScenesKeepPatternColours) {
  SceneMarker marker = faceOnMarker();
  marker.pattern = cv::Mat(2, 2, CV_8UC3, cv::Scalar(255, 0, 0));  // RGB red
  SceneOptions options = smallScene();
  options.colour = true;
  options.background = cv::Scalar(0, 0, 255);
  const cv::Mat image = renderScene(alignedCamera(), {marker}, options);
  ASSERT_EQ(image.type(), CV_8UC3);
  EXPECT_EQ(image.at<cv::Vec3b>(120, 160), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(90, 125), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 255));
  // A grey scene shows the pattern's luminance and the first background value.
  options.colour = false;
  const cv::Mat grey = renderScene(alignedCamera(), {marker}, options);
  EXPECT_NEAR(grey.at<std::uint8_t>(120, 160), 0.299 * 255, 1.0);
  EXPECT_EQ(grey.at<std::uint8_t>(5, 5), 0);
}

TEST(SceneRenderer, RefusesEmptySizesAndSkipsUnusableMarkers) {
  SceneOptions options = smallScene();
  options.width = 0;
  std::vector<MarkerTruth> truth(3);
  EXPECT_TRUE(renderScene(alignedCamera(), {faceOnMarker()}, options, &truth).empty());
  EXPECT_TRUE(truth.empty());
  SceneMarker flat = faceOnMarker();
  flat.width = 0.0;
  EXPECT_EQ(countValue(renderScene(alignedCamera(), {flat}, smallScene()), 255), 320 * 240);
}

// The renderer's pattern layout is that of orientation 0 of a pattern
// file: a file made from the same grid finds the marker with the pose it
// was drawn with, whichever way it is turned.
class RenderedPatternOrientation : public testing::TestWithParam<double> {};

TEST_P(RenderedPatternOrientation, IsDetectedWithTheDrawnPose) {
  const CameraParam camera = testing_support::sampleCamera();
  Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(camera));
  testing_support::ScratchDir dir;
  ASSERT_EQ(tracker.loadPattern(dir.write("quadrant.patt", testing_support::quadrantPatternText())), 0);

  const SceneMarker marker = testing_support::quadrantMarker(kWidth, PoseSpec{20, -15, GetParam(), {10, -20, 450}});
  const cv::Mat image = renderScene(camera, {marker}, SceneOptions{});
  const MarkerInfo* list = nullptr;
  int count = 0;
  ASSERT_EQ(tracker.detectMarkers({image.data, image.cols, image.rows}, 100, &list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].id, 0);
  EXPECT_GT(list[0].cf, 0.95);

  const double origin[2] = {0.0, 0.0};
  double pose[3][4];
  ASSERT_GE(tracker.estimatePose(list[0], origin, kWidth, pose), 0.0);
  EXPECT_LT(testing_support::rotationErrorDegrees(pose, marker.transform), 2.0);
  EXPECT_LT(testing_support::relativeTranslationError(pose, marker.transform), 0.015);
}

INSTANTIATE_TEST_SUITE_P(Spins, RenderedPatternOrientation, testing::Values(0.0, 90.0, 180.0, 270.0, 35.0));

}  // namespace
}  // namespace markers
