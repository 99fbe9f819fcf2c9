// The refined mode's corners: an edge's position on one profile, and the
// corners of rendered squares refined from the detector's against the
// renderer's truth, in either polarity, and left alone where the picture
// gives no usable edge.
#include "markers/corner_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "marker_fixtures.h"
#include "markers/tracker.h"
#include "pose_fixtures.h"
#include "sim/scene_renderer.h"

namespace markers {
namespace {

// --- One profile ---------------------------------------------------------

// An edge from `low` to `high` at `edge` (pixels from the profile's
// middle), blurred by a Gaussian of `sigma` (0: a box over one pixel, as
// a pixel's area sees a sharp edge), sampled every `step` pixels.
std::vector<double> edgeProfile(int count, double step, double edge, double sigma, double low, double high) {
  std::vector<double> values(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const double s = (k - (count - 1) / 2.0) * step - edge;
    const double fraction =
        sigma > 0.0 ? 0.5 * std::erfc(-s / (sigma * std::sqrt(2.0))) : std::clamp(s + 0.5, 0.0, 1.0);
    values[static_cast<std::size_t>(k)] = low + (high - low) * fraction;
  }
  return values;
}

TEST(EdgeProfile, LocatesTheEdgeForEitherPolarityAndAnySymmetricBlur) {
  // Limited by the profile's ends, which see a little of a wide blur.
  constexpr double kTolerance = 0.01;  // pixels
  struct Case {
    double edge, sigma, low, high;
  };
  const Case cases[] = {{0.0, 0.0, 10, 240},  {0.3, 0.0, 10, 240}, {-0.8, 0.0, 10, 240}, {0.45, 0.6, 30, 200},
                        {-1.2, 0.8, 30, 200}, {0.7, 1.0, 220, 20}, {-0.25, 0.6, 250, 5}, {1.5, 0.5, 40, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "edge " << c.edge << " sigma " << c.sigma << " from " << c.low << " to "
                                    << c.high);
    const std::vector<double> profile = edgeProfile(17, 0.5, c.edge, c.sigma, c.low, c.high);
    double offset = 99.0;
    ASSERT_TRUE(locateEdge(profile.data(), static_cast<int>(profile.size()), 0.5,
                           profileLevels(profile.data(), static_cast<int>(profile.size())), 12.0, offset));
    EXPECT_NEAR(offset, c.edge, kTolerance);
  }
}

TEST(EdgeProfile, RefusesFaintEdgesAndEdgesOutsideTheProfile) {
  double offset = 0.0;
  const std::vector<double> faint = edgeProfile(17, 0.5, 0.0, 0.6, 100, 110);
  EXPECT_FALSE(locateEdge(faint.data(), 17, 0.5, profileLevels(faint.data(), 17), 12.0, offset));
  const std::vector<double> flat(17, 128.0);
  EXPECT_FALSE(locateEdge(flat.data(), 17, 0.5, profileLevels(flat.data(), 17), 12.0, offset));
  // Just beyond the profile's end, so that only its last sample sees the
  // rise: the edge comes out at the end, which is refused.
  const std::vector<double> beyond = edgeProfile(17, 0.5, 4.2, 0.0, 10, 240);
  EXPECT_FALSE(locateEdge(beyond.data(), 17, 0.5, profileLevels(beyond.data(), 17), 12.0, offset));
  const std::vector<double> tooShort = edgeProfile(4, 0.5, 0.0, 0.0, 10, 240);
  EXPECT_FALSE(locateEdge(tooShort.data(), 4, 0.5, profileLevels(tooShort.data(), 4), 12.0, offset));
}

TEST(EdgeProfile, BilinearSamplesStayInsideThePicture) {
  const std::uint8_t pixels[] = {0, 100, 200, 50};  // 2 x 2
  const GreyImage grey{pixels, 2, 2};
  double value = -1.0;
  ASSERT_TRUE(sampleBilinear(grey, 0.5, 0.5, value));
  EXPECT_DOUBLE_EQ(value, 87.5);
  ASSERT_TRUE(sampleBilinear(grey, 1.0, 1.0, value));
  EXPECT_DOUBLE_EQ(value, 50.0);
  for (const auto& [x, y] :
       {std::pair{-0.01, 0.5}, std::pair{0.5, 1.01}, std::pair{std::nan(""), 0.0}, std::pair{2.0, 0.0}}) {
    EXPECT_FALSE(sampleBilinear(grey, x, y, value)) << x << ", " << y;
  }
  const GreyImage line{pixels, 4, 1};
  EXPECT_FALSE(sampleBilinear(line, 0.5, 0.0, value));
}

// --- Rendered squares -------------------------------------------------------

// The corners the refinement aims for, and how far the detector's are off.
constexpr double kRefinedCornerTolerance = 0.1;  // pixels, any corner
constexpr double kDetectorCornerInset = 0.4;     // pixels, at least one corner

// Worst distance between ideal corners numbered by `dir` and the true
// observed ones.
double worstCornerError(const CameraParam& camera, const double vertex[4][2], int dir, const sim::MarkerTruth& truth) {
  double worst = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double* v = vertex[((4 - dir + k) % 4 + 4) % 4];
    double ox, oy;
    idealToObserved(camera.dist, v[0], v[1], ox, oy);
    worst = std::max(worst, std::hypot(ox - truth.corners[k][0], oy - truth.corners[k][1]));
  }
  return worst;
}

struct RenderedSquare {
  cv::Mat image;
  sim::MarkerTruth truth;
  MarkerInfo detected;  // the exact mode's record
  bool found = false;
};

// Renders the quadrant marker placed by `pose`, lets `touch` draw on the
// picture, and detects it.
template <class Touch>
RenderedSquare renderAndDetect(const CameraParam& camera, const testing_support::PoseSpec& pose, double blur,
                               double noise, Touch touch) {
  RenderedSquare result;
  const sim::SceneMarker marker = testing_support::quadrantMarker(80.0, pose);
  sim::SceneOptions options;
  options.blurSigma = blur;
  options.noiseSigma = noise;
  std::vector<sim::MarkerTruth> truth;
  result.image = sim::renderScene(camera, {marker}, options, &truth);
  result.truth = truth.at(0);
  touch(result.image, result.truth);
  testing_support::ScratchDir dir;
  Tracker tracker;
  if (!tracker.setCamera(camera) ||
      tracker.loadPattern(dir.write("q.patt", testing_support::quadrantPatternText())) != 0) {
    return result;
  }
  const MarkerInfo* list = nullptr;
  int count = 0;
  if (tracker.detectMarkers({result.image.data, result.image.cols, result.image.rows}, 100, &list, &count) != 0 ||
      count != 1 || list[0].id != 0) {
    return result;
  }
  result.detected = list[0];
  result.found = true;
  return result;
}

RenderedSquare renderAndDetect(const CameraParam& camera, const testing_support::PoseSpec& pose, double blur,
                               double noise) {
  return renderAndDetect(camera, pose, blur, noise, [](cv::Mat&, const sim::MarkerTruth&) {});
}

// Refines the detector's lines and corners of `square` on `picture`.
bool refineDetected(const CameraParam& camera, const RenderedSquare& square, const cv::Mat& picture, double lines[4][3],
                    double corners[4][2]) {
  std::memcpy(lines, square.detected.line, sizeof(double) * 12);
  std::memcpy(corners, square.detected.vertex, sizeof(double) * 8);
  CornerRefiner refiner;
  return refiner.refine({picture.data, picture.cols, picture.rows}, camera.dist, lines, corners);
}

struct SquareCase {
  const char* name;
  bool distortion;
  testing_support::PoseSpec pose;
  double blur, noise;
};

void PrintTo(const SquareCase& c, std::ostream* os) { *os << c.name; }

class RefinedCorners : public testing::TestWithParam<SquareCase> {};

TEST_P(RefinedCorners, LieOnTheTrueCornersInEitherPolarity) {
  const SquareCase& c = GetParam();
  const CameraParam camera =
      c.distortion ? testing_support::sampleCamera() : makeCamera(640, 480, 700.0, 700.0, 320.0, 240.0, 0.0);
  RenderedSquare square = renderAndDetect(camera, c.pose, c.blur, c.noise);
  ASSERT_TRUE(square.found);
  const MarkerInfo& m = square.detected;
  EXPECT_GT(worstCornerError(camera, m.vertex, m.dir, square.truth), kDetectorCornerInset);

  // A light square on a dark ground (what the inverted threshold serves)
  // has the same edges.
  cv::Mat inverted = 255 - square.image;
  for (const cv::Mat* picture : {&square.image, &inverted}) {
    SCOPED_TRACE(picture == &inverted ? "light on dark" : "dark on light");
    double lines[4][3], corners[4][2];
    std::memcpy(lines, m.line, sizeof lines);
    std::memcpy(corners, m.vertex, sizeof corners);
    CornerRefiner refiner;
    ASSERT_TRUE(refiner.refine({picture->data, picture->cols, picture->rows}, camera.dist, lines, corners));
    EXPECT_LT(worstCornerError(camera, corners, m.dir, square.truth), kRefinedCornerTolerance);
    // The lines pass through the corners they meet at.
    for (int i = 0; i < 4; ++i) {
      for (const int corner : {i, (i + 1) % 4}) {
        EXPECT_NEAR(lines[i][0] * corners[corner][0] + lines[i][1] * corners[corner][1] + lines[i][2], 0.0, 1e-9);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Squares, RefinedCorners,
                         testing::Values(SquareCase{"FaceOnPinhole", false, {0, 0, 0, {0, 0, 500}}, 0.0, 0.0},
                                         SquareCase{"TurnedPinhole", false, {0, 0, 33, {30, -20, 450}}, 0.6, 0.0},
                                         SquareCase{"TiltedDistorted", true, {35, -20, 70, {-40, 20, 450}}, 0.8, 2.0},
                                         SquareCase{"SteepDistorted", true, {60, 10, 200, {60, 40, 400}}, 1.0, 3.0},
                                         SquareCase{"SmallAndFar", true, {20, 20, 300, {0, 0, 1100}}, 0.6, 2.0}),
                         [](const testing::TestParamInfo<SquareCase>& info) { return std::string(info.param.name); });

TEST(RefinedCorners, KeepTheDetectorsWhereThePictureShowsNoEdgeOrAnotherOne) {
  const CameraParam camera = testing_support::sampleCamera();
  RenderedSquare square = renderAndDetect(camera, {25, 15, 40, {0, 0, 450}}, 0.6, 0.0);
  ASSERT_TRUE(square.found);
  const MarkerInfo& m = square.detected;
  CornerRefiner refiner;

  // A blank picture: no side finds an edge, so each keeps its line.
  const cv::Mat blank(square.image.size(), CV_8UC1, cv::Scalar(200));
  double lines[4][3], corners[4][2];
  std::memcpy(lines, m.line, sizeof lines);
  std::memcpy(corners, m.vertex, sizeof corners);
  EXPECT_TRUE(refiner.refine({blank.data, blank.cols, blank.rows}, camera.dist, lines, corners));
  EXPECT_EQ(std::memcmp(corners, m.vertex, sizeof corners), 0);

  // Corners of a square a third smaller, centred on the rendered one: its
  // profiles reach no edge or the pattern's; whatever they find is either
  // left out or moves a corner implausibly far, and nothing changes.
  double shrunk[4][2], shrunkLines[4][3];
  double middle[2] = {0.0, 0.0};
  for (const auto& v : m.vertex) {
    middle[0] += v[0] / 4.0;
    middle[1] += v[1] / 4.0;
  }
  for (int k = 0; k < 4; ++k) {
    for (int j = 0; j < 2; ++j) shrunk[k][j] = middle[j] + (m.vertex[k][j] - middle[j]) * (2.0 / 3.0);
  }
  for (int i = 0; i < 4; ++i) {
    const double* a = shrunk[i];
    const double* b = shrunk[(i + 1) % 4];
    const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
    shrunkLines[i][0] = (b[1] - a[1]) / length;
    shrunkLines[i][1] = -(b[0] - a[0]) / length;
    shrunkLines[i][2] = -(shrunkLines[i][0] * a[0] + shrunkLines[i][1] * a[1]);
  }
  double tryLines[4][3], tryCorners[4][2];
  std::memcpy(tryLines, shrunkLines, sizeof tryLines);
  std::memcpy(tryCorners, shrunk, sizeof tryCorners);
  if (refiner.refine({square.image.data, square.image.cols, square.image.rows}, camera.dist, tryLines, tryCorners)) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_LT(std::hypot(tryCorners[k][0] - shrunk[k][0], tryCorners[k][1] - shrunk[k][1]), 3.0) << k;
    }
  } else {
    EXPECT_EQ(std::memcmp(tryCorners, shrunk, sizeof tryCorners), 0);
    EXPECT_EQ(std::memcmp(tryLines, shrunkLines, sizeof tryLines), 0);
  }
}

struct ScratchCase {
  double from, length;  // along the top side, fractions of it
};

void PrintTo(const ScratchCase& c, std::ostream* os) { *os << c.length * 100 << " % from " << c.from * 100 << " %"; }

class ScratchedEdge : public testing::TestWithParam<ScratchCase> {};

// A dark scratch a pixel outside one side, along part of it: the profiles
// it crosses put their edge points about a pixel out, and the levels at
// their ends lower. Those profiles and points are left out, and the corners
// stay on the true ones.
TEST_P(ScratchedEdge, ItsProfilesAreLeftOut) {
  const ScratchCase& c = GetParam();
  const CameraParam camera = makeCamera(640, 480, 700.0, 700.0, 320.0, 240.0, 0.0);
  const RenderedSquare square =
      renderAndDetect(camera, {0, 0, 0, {0, 0, 500}}, 0.6, 0.0, [&](cv::Mat& image, const sim::MarkerTruth& truth) {
        // Face-on: corner 0 is the top left one, corner 1 the top right.
        const double left = truth.corners[0][0], right = truth.corners[1][0], top = truth.corners[0][1];
        const int x0 = static_cast<int>(left + (right - left) * c.from);
        const int x1 = static_cast<int>(left + (right - left) * (c.from + c.length));
        const int row = static_cast<int>(std::lround(top - 2.0));  // covering top - 2.5 ... top - 1.5
        image(cv::Range(row, row + 1), cv::Range(x0, x1)).setTo(0);
      });
  ASSERT_TRUE(square.found);
  double lines[4][3], corners[4][2];
  ASSERT_TRUE(refineDetected(camera, square, square.image, lines, corners));
  EXPECT_LT(worstCornerError(camera, corners, square.detected.dir, square.truth), kRefinedCornerTolerance);
}

INSTANTIATE_TEST_SUITE_P(Scratches, ScratchedEdge,
                         testing::Values(ScratchCase{0.2, 0.08}, ScratchCase{0.45, 0.1}, ScratchCase{0.15, 0.15},
                                         ScratchCase{0.6, 0.2}));

// A dark bar narrower than the profiles are long, turned, is a candidate
// square of its own: the profiles across each long side reach the other
// side's edge, which pulls the lines and with them a corner far away (by 3
// to 200 pixels). The refinement refuses such a move and leaves the
// detector's lines and corners as they were.
TEST(RefinedCorners, KeepTheDetectorsWhereProfilesReachTheNextEdge) {
  const CameraParam camera = makeCamera(640, 480, 700.0, 700.0, 320.0, 240.0, 0.0);
  struct Bar {
    float width, angle;  // pixels, degrees; 120 pixels long
  };
  for (const Bar b : {Bar{4.0f, 20.0f}, Bar{6.0f, 20.0f}}) {
    SCOPED_TRACE(testing::Message() << b.width << " pixels wide at " << b.angle << " degrees");
    cv::Mat picture(480, 640, CV_8UC1, cv::Scalar(255));
    const cv::RotatedRect bar(cv::Point2f(320.0f, 240.0f), cv::Size2f(120.0f, b.width), b.angle);
    cv::Point2f points[4];
    bar.points(points);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& p : points) polygon.emplace_back(cvRound(p.x * 16.0f), cvRound(p.y * 16.0f));
    cv::fillConvexPoly(picture, polygon, cv::Scalar(0), cv::LINE_AA, 4);
    cv::GaussianBlur(picture, picture, cv::Size(0, 0), 0.6);

    Tracker tracker;
    ASSERT_TRUE(tracker.setCamera(camera));
    const MarkerInfo* list = nullptr;
    int count = 0;
    ASSERT_EQ(tracker.detectMarkers({picture.data, picture.cols, picture.rows}, 100, &list, &count), 0);
    ASSERT_EQ(count, 1);
    double lines[4][3], corners[4][2];
    std::memcpy(lines, list[0].line, sizeof lines);
    std::memcpy(corners, list[0].vertex, sizeof corners);
    CornerRefiner refiner;
    EXPECT_FALSE(refiner.refine({picture.data, picture.cols, picture.rows}, camera.dist, lines, corners));
    EXPECT_EQ(std::memcmp(corners, list[0].vertex, sizeof corners), 0);
    EXPECT_EQ(std::memcmp(lines, list[0].line, sizeof lines), 0);
  }
}

}  // namespace
}  // namespace markers
