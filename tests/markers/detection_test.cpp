/*
 * Paints grey test pictures, runs the marker tracker over them and compares the result with
 * reference numbers. The flow is the same throughout: set a camera of the picture's size, load
 * patterns if ids matter, call detectMarkers, then read the list and count it hands back. A
 * tracker remembers identified markers from call to call, so the order of calls on one tracker
 * matters, and tests that need a clean start make a new one. Later tests probe refused input, the
 * number of labels, the largest region, the number of candidates and changes of working size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "marker_fixtures.h"
#include "markers/camera_param.h"
#include "markers/tracker.h"

namespace markers {
namespace {

using testing_support::kReferenceTolerance;
using testing_support::Picture;
using testing_support::quadrantPatternText;
using testing_support::sampleCamera;
using testing_support::ScratchDir;

// Painted shapes use 0 or 255, so a mid-range threshold separates them without doubt.
constexpr int kThreshold = 100;

// The tolerance is relative above magnitude 1 and absolute below it: an expected 158.7 allows
// 158.7 times kReferenceTolerance, while -0.0005 allows the bare kReferenceTolerance, so values
// near zero do not demand impossible precision.
void expectNearRelative(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, kReferenceTolerance * std::max(1.0, std::fabs(expected))) << what;
}

// The sample camera at 320 x 240 with the quadrant pattern in slot 0.
class Detection : public testing::Test {
 protected:
  // Runs before each test on a newly built fixture, so no history leaks between tests. The ASSERTs
  // stop a test from running its body without a camera or pattern.
  void SetUp() override {
    ASSERT_TRUE(tracker_.setCamera(changeCameraSize(sampleCamera(), 320, 240)));
    ASSERT_EQ(tracker_.loadPattern(dir_.write("quadrant.patt", quadrantPatternText())), 0);
  }

  // Copies the markers out, because the list belongs to the tracker and a later call may overwrite
  // it; tests compare results from several calls. A failed call is reported here by EXPECT, as
  // ASSERT cannot be used in a function that returns a value, and then yields an empty vector.
  std::vector<MarkerInfo> detect(const Picture& picture, int threshold = kThreshold) {
    const MarkerInfo* list = nullptr;
    // An impossible count, so that a call that leaves it unwritten gives an empty result instead
    // of a read through a null list.
    int count = -7;
    EXPECT_EQ(tracker_.detectMarkers(picture.view(), threshold, &list, &count), 0);
    if (count <= 0) return {};
    return {list, list + count};
  }

  // Keeps quadrant.patt on disk, so that tests can load the same file into a tracker of their own
  // through dir_.file.
  ScratchDir dir_;
  Tracker tracker_;
};

// A black 100 x 100 square from column x0 with a centred white 50 x 50 hole: 10000 - 2500 = 7500
// dark pixels. The hole does not move the centroid, which for x0 = 100 is the mean of columns 100
// to 199, 149.5.
Picture ring(int x0) {
  Picture p(320, 240);
  p.fill(x0, 60, x0 + 100, 160, 0).fill(x0 + 25, 85, x0 + 75, 135, 255);
  return p;
}

// The black quadrant touches the border, so both form one region: 14400 - 3600 + 900 = 11700
// pixels. It also pulls the centroid towards the top left: 159.5 - 900 * 15 / 11700 = 158.346 in
// x.
Picture quad() {
  Picture p(320, 240);
  p.fill(100, 60, 220, 180, 0).fill(130, 90, 190, 150, 255).fill(130, 90, 160, 120, 0);
  return p;
}

// With nothing to tell inside the border, the square is still listed, but with id -1, direction 0
// and a confidence of exactly -1. Area and position come from whole pixel counts and are compared
// exactly; fitted corners and lines need a tolerance.
TEST_F(Detection, RingWithUniformInteriorMatchesReference) {
  const auto found = detect(ring(100));
  ASSERT_EQ(found.size(), 1u);
  const MarkerInfo& m = found[0];
  EXPECT_EQ(m.area, 7500);
  EXPECT_EQ(m.pos[0], 149.5);
  EXPECT_EQ(m.pos[1], 109.5);
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.dir, 0);
  EXPECT_EQ(m.cf, -1.0);
  // Corners run bottom right, bottom left, top left, top right in the image.
  const double vertex[4][2] = {{198.51855201159, 158.67309835082},
                               {100.59191878824, 158.72542351765},
                               {100.31888469438, 60.378387638713},
                               {198.70779000353, 60.535474431586}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expectNearRelative(m.vertex[i][0], vertex[i][0], "x");
    expectNearRelative(m.vertex[i][1], vertex[i][1], "y");
  }
  expectNearRelative(m.line[0][0], -0.00053433021888, "a");
  expectNearRelative(m.line[0][1], -0.99999985724560, "b");
  expectNearRelative(m.line[0][2], 158.77915016088, "c");
}

// One column decides: a region that reaches column 1 is dropped whole, while the same ring
// starting at column 2 is kept with its full area.
TEST_F(Detection, BorderRuleAtTheImageMargin) {
  EXPECT_TRUE(detect(ring(1)).empty());  // touches column 1
  const auto found = detect(ring(2));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].area, 7500);
  EXPECT_EQ(found[0].pos[0], 51.5);
  EXPECT_EQ(found[0].pos[1], 109.5);
  // Ideal corners may leave the image.
  EXPECT_NEAR(found[0].vertex[2][0], -1.0384909632, 1e-9);
}

TEST_F(Detection, QuadMatchesReferenceIncludingPose) {
  const auto found = detect(quad());
  ASSERT_EQ(found.size(), 1u);
  const MarkerInfo& m = found[0];
  EXPECT_EQ(m.area, 11700);
  expectNearRelative(m.pos[0], 158.34615384615, "pos x");
  expectNearRelative(m.pos[1], 118.34615384615, "pos y");
  EXPECT_EQ(m.id, 0);
  EXPECT_EQ(m.dir, 2);
  expectNearRelative(m.cf, 0.99008964412583, "cf");

  // The marker's own centre is the origin of its coordinates, and 80 is its side, which sets the
  // unit of the translation in the last column of t.
  const double centre[2] = {0.0, 0.0};
  double t[3][4] = {};
  const double error = tracker_.estimatePose(m, centre, 80.0, t);
  // Pose values may differ in the last digits between maths libraries.
  constexpr double kPoseTolerance = 1e-7;
  EXPECT_NEAR(error, 2.1843399527093, kPoseTolerance * 2.2);
  // The left 3 x 3 part is close to diag(1, -1, -1), a marker seen face on with its y and z axes
  // opposite to the camera's. The last column puts it about 240.5 units ahead.
  const double expected[3][4] = {{0.99999999655458, 4.7360683133e-05, 6.8174763869e-05, 0.85768622322354},
                                 {4.7768860578e-05, -0.99998200035402, -0.0059997238360, -0.84000366517119},
                                 {6.7889385728e-05, 0.0059997270719, -0.99998199917103, 240.49746354814}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(t[r][c], expected[r][c], kPoseTolerance * std::max(1.0, std::fabs(expected[r][c]))) << r << "," << c;
    }
  }
}

TEST_F(Detection, RememberedMarkerIsListedForTwoMoreCallsThenGone) {
  const auto first = detect(quad());
  ASSERT_EQ(first.size(), 1u);
  const Picture blank(320, 240);
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    const auto carried = detect(blank);
    ASSERT_EQ(carried.size(), 1u);
    // The carried entry must equal the first one byte for byte, so corners, id and confidence are
    // all repeated as they were, not recomputed or faded.
    EXPECT_EQ(std::memcmp(&carried[0], &first[0], sizeof(MarkerInfo)), 0);
  }
  EXPECT_TRUE(detect(blank).empty());
}

// The frame holds 140 * 140 - 90 * 90 = 11500 pixels. Each inner blob lies clear of it and has 30
// * 30 = 900 pixels, enough to be a candidate by area, yet only the enclosing frame may be
// reported. The first picture has two such blobs, the second has one.
TEST_F(Detection, ZeroedOverlapCandidatesAreAllRemoved) {
  Picture blobs(320, 240);
  blobs.fill(90, 50, 230, 190, 0).fill(115, 75, 205, 165, 255).fill(120, 80, 150, 110, 0);
  Picture withLastBlob = blobs;
  withLastBlob.fill(170, 130, 200, 160, 0);

  // ARToolKit also reports a zero-area marker at (184.5, 144.5) here.
  auto found = detect(withLastBlob);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].area, 11500);
  EXPECT_EQ(found[0].pos[0], 159.5);
  EXPECT_EQ(found[0].pos[1], 119.5);

  Tracker fresh;  // no history from the call above
  ASSERT_TRUE(fresh.setCamera(changeCameraSize(sampleCamera(), 320, 240)));
  ASSERT_EQ(fresh.loadPattern(dir_.file("quadrant.patt")), 0);
  const MarkerInfo* list = nullptr;
  int count = 0;
  ASSERT_EQ(fresh.detectMarkers(blobs.view(), kThreshold, &list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].area, 11500);
  EXPECT_EQ(list[0].id, 0);
  EXPECT_EQ(list[0].dir, 2);
  expectNearRelative(list[0].cf, 0.69321096580487, "cf");
}

// The takeover fixture: a square of side 120 turned by theta degrees about
// the image centre, inner square of side 60 white, its u < 0, v < 0
// quadrant black when the pattern is wanted.
Picture turnedSquare(double thetaDegrees, bool withPattern) {
  Picture p(320, 240);
  const double theta = thetaDegrees * 3.14159265358979323846 / 180.0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      // Pixel centres are measured from the image centre, which lies between pixels. Unturned, |u|
      // < 60 then covers columns 100 to 219, exactly 120 of them.
      const double dx = x + 0.5 - 160;
      const double dy = y + 0.5 - 120;
      // Turns the pixel back by theta into the square's own axes, where the border, the interior
      // and the quadrant are plain range checks.
      const double u = dx * std::cos(theta) + dy * std::sin(theta);
      const double v = -dx * std::sin(theta) + dy * std::cos(theta);
      if (std::fabs(u) < 60 && std::fabs(v) < 60) {
        const bool inner = std::fabs(u) < 30 && std::fabs(v) < 30;
        const bool patternCell = withPattern && u < 0 && v < 0;
        p.set(x, y, inner && !patternCell ? 255 : 0);
      }
    }
  }
  return p;
}

// The second square has no quadrant, and on its own it scores only about 0.12 and gets id -1, as
// the next test shows. Here it stands where the remembered one stood, so it takes that id and the
// stronger confidence.
TEST_F(Detection, WeakerRedetectionTakesOverTheRememberedIdAndConfidence) {
  const auto a = detect(turnedSquare(2, true));
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].area, 11700);
  EXPECT_EQ(a[0].id, 0);
  EXPECT_EQ(a[0].dir, 2);
  expectNearRelative(a[0].cf, 0.99255395124620, "cf A");

  const auto b = detect(turnedSquare(-2, false));
  ASSERT_EQ(b.size(), 1u);  // the remembered A is at B's place: not carried over
  EXPECT_EQ(b[0].area, 10800);
  EXPECT_EQ(b[0].id, 0);
  // Exact equality, since the confidence is carried over and not measured again. The area and
  // corners belong to the new square, and the direction is 3 where the first had 2, so the old
  // entry is not simply repeated.
  EXPECT_EQ(b[0].cf, a[0].cf);
  EXPECT_EQ(b[0].dir, 3);
  expectNearRelative(b[0].vertex[0][0], 102.71535313033, "vertex 0 x");
  expectNearRelative(b[0].vertex[0][1], 180.63448369407, "vertex 0 y");
}

// A match that is too weak loses its id but stays in the list, and its measured confidence is
// still reported, unlike the -1 given for the ring.
TEST_F(Detection, WeakMatchWithoutHistoryFallsBelowTheFloor) {
  const auto b = detect(turnedSquare(-2, false));
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].id, -1);
  expectNearRelative(b[0].cf, 0.12118458928174, "cf B");
}

// 25 * 20 = 500 pixels just passes the minimum. Whitening one corner pixel leaves 499, and the
// square found by the call before is not carried over either.
TEST_F(Detection, AreaBoundsAreInclusiveAt500) {
  Picture solid(320, 240);
  solid.fill(150, 100, 175, 120, 0);
  const auto found = detect(solid);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].area, 500);
  EXPECT_EQ(found[0].pos[0], 162.0);
  EXPECT_EQ(found[0].pos[1], 109.5);
  solid.set(150, 100, 255);
  EXPECT_TRUE(detect(solid).empty());  // 499 pixels
}

TEST_F(Detection, BlankImageGivesNoMarkers) {
  const MarkerInfo* list = nullptr;
  int count = -1;
  EXPECT_EQ(tracker_.detectMarkers(Picture(320, 240).view(), kThreshold, &list, &count), 0);
  EXPECT_EQ(count, 0);
  // Success with nothing found still hands back a list pointer; only the count says that it is
  // empty.
  EXPECT_NE(list, nullptr);
}

TEST_F(Detection, EachRotationOfThePatternGivesItsDirection) {
  struct Case {
    int x0, y0;  // black inner quadrant
    int dir;
  };
  const Case cases[] = {{130, 90, 2}, {160, 90, 1}, {130, 120, 3}, {160, 120, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // A new tracker for each case: all four squares lie at the same place, so a remembered match
    // could otherwise lend its id and confidence to the next case.
    Tracker tracker;
    ASSERT_TRUE(tracker.setCamera(changeCameraSize(sampleCamera(), 320, 240)));
    ASSERT_EQ(tracker.loadPattern(dir_.file("quadrant.patt")), 0);
    Picture p(320, 240);
    p.fill(100, 60, 220, 180, 0).fill(130, 90, 190, 150, 255).fill(c.x0, c.y0, c.x0 + 30, c.y0 + 30, 0);
    const MarkerInfo* list = nullptr;
    int count = 0;
    ASSERT_EQ(tracker.detectMarkers(p.view(), kThreshold, &list, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0].id, 0);
    EXPECT_EQ(list[0].dir, c.dir);
    EXPECT_GT(list[0].cf, 0.95);
  }
}

TEST_F(Detection, TwoPatternsInOneImageAreToldApart) {
  // A bar along the top rows of orientation 0.
  const std::string bar = testing_support::patternText([](int r, int) { return r < 4 ? 0 : 255; });
  // The return value is the slot, and the slot is the id reported later: the fixture's quadrant
  // pattern holds 0, so the bar gets 1.
  ASSERT_EQ(tracker_.loadPattern(dir_.write("bar.patt", bar)), 1);
  Picture p(320, 240);
  p.fill(10, 60, 130, 180, 0).fill(40, 90, 100, 150, 255).fill(40, 90, 70, 120, 0);
  // The bar fills the lowest 15 of the 60 interior rows, a quarter, like 4 of the pattern's 16
  // rows. It lies at the bottom here, so the pattern has to be recognised half a turn round.
  p.fill(180, 60, 300, 180, 0).fill(210, 90, 270, 150, 255).fill(210, 135, 270, 150, 0);
  const auto found = detect(p);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, 0);
  EXPECT_EQ(found[0].dir, 2);
  EXPECT_EQ(found[1].id, 1);
  EXPECT_GT(found[0].cf, 0.95);
  EXPECT_GT(found[1].cf, 0.9);
}

// Both shapes cover thousands of pixels, well above the minimum of 500 and clear of the margin, so
// it is their outline that rules them out.
TEST_F(Detection, ShapesThatAreNotSquaresAreRejected) {
  Picture triangle(320, 240);
  for (int y = 60; y < 180; ++y) triangle.fill(100, y, 100 + (y - 60), y + 1, 0);
  EXPECT_TRUE(detect(triangle).empty());
  Picture disc(320, 240);
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      if ((x - 160) * (x - 160) + (y - 120) * (y - 120) < 50 * 50) disc.set(x, y, 0);
    }
  }
  EXPECT_TRUE(detect(disc).empty());
}

TEST_F(Detection, AtMostThirtyCandidatesInRasterOrder) {
  Picture many(320, 240);
  // 7 x 5 solid squares of 25 x 25 pixels.
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 7; ++col) many.fill(10 + col * 43, 10 + row * 45, 35 + col * 43, 35 + row * 45, 0);
  }
  const auto found = detect(many);
  // Of the 35 squares the first 30 are kept: four full rows of 7 and two from the fifth. Row r
  // covers y from 10 + 45r to 34 + 45r, hence the mean 22 + 45r below.
  ASSERT_EQ(found.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(found[i].area, 625);
    EXPECT_EQ(found[i].pos[1], 22.0 + (i / 7) * 45) << i;
  }
}

TEST_F(Detection, ThresholdOutsideTheByteRange) {
  EXPECT_TRUE(detect(quad(), -1).empty());   // nothing is dark
  EXPECT_TRUE(detect(quad(), 255).empty());  // one region touching the margin
}

// A refused call returns -1 and sets the count to 0 where there is one to set, but leaves the list
// pointer alone. The picture must match the camera's size exactly; one column more or one row
// fewer is refused.
TEST(DetectionRefusal, NoCameraWrongSizeOrNullPointers) {
  Tracker tracker;
  Picture picture(320, 240);
  const MarkerInfo* list = nullptr;
  int count = 5;
  EXPECT_EQ(tracker.detectMarkers(picture.view(), kThreshold, &list, &count), -1);
  EXPECT_EQ(count, 0);
  MarkerInfo marker;
  const double centre[2] = {0.0, 0.0};
  // The 7 is a marker value: a refused estimatePose must leave the caller's matrix untouched.
  double transform[3][4] = {{7.0}};
  EXPECT_EQ(tracker.estimatePose(marker, centre, 80.0, transform), -1.0);
  EXPECT_EQ(transform[0][0], 7.0);
  ASSERT_TRUE(tracker.setCamera(changeCameraSize(sampleCamera(), 320, 240)));
  count = 5;
  EXPECT_EQ(tracker.detectMarkers(Picture(321, 240).view(), kThreshold, &list, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tracker.detectMarkers(Picture(320, 239).view(), kThreshold, &list, &count), -1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(tracker.detectMarkers(GreyImage{nullptr, 320, 240}, kThreshold, &list, &count), -1);
  EXPECT_EQ(tracker.detectMarkers(picture.view(), kThreshold, nullptr, &count), -1);
  EXPECT_EQ(tracker.detectMarkers(picture.view(), kThreshold, &list, nullptr), -1);
  // The refusals before this have not disturbed the tracker: the same picture with valid arguments
  // is accepted.
  EXPECT_EQ(tracker.detectMarkers(picture.view(), kThreshold, &list, &count), 0);
}

// Each record is a good one with only its size or its scale, dist[3], changed, so the refusal can
// be put down to that.
TEST(DetectionRefusal, UnusableCameraRecordsAreRefused) {
  Tracker tracker;
  const CameraParam good = changeCameraSize(sampleCamera(), 320, 240);
  struct Case {
    const char* name;
    int xsize, ysize;
    double scale;
  };
  const Case cases[] = {{"ZeroWidth", 0, 240, 1.0},
                        {"NegativeHeight", 320, -1, 1.0},
                        {"ZeroScale", 320, 240, 0.0},
                        {"TooWide", 20000, 10, 1.0},
                        {"TooManyPixels", 8192, 8192, 1.0}};
  for (const Case& c : cases) {
    CameraParam bad = good;
    bad.xsize = c.xsize;
    bad.ysize = c.ysize;
    bad.dist[3] = c.scale;
    EXPECT_FALSE(tracker.setCamera(bad)) << c.name;
  }
  const MarkerInfo* list = nullptr;
  int count = 0;
  // A refused record is not installed, not even in part: the tracker still behaves as one without
  // a camera.
  EXPECT_EQ(tracker.detectMarkers(Picture(320, 240).view(), kThreshold, &list, &count), -1);
  EXPECT_TRUE(tracker.setCamera(good));
  EXPECT_EQ(tracker.camera().xsize, 320);
}

// 640 x 480 with dark isolated pixels on the even grid, 2 <= x <= 636,
// 2 <= y <= 476, the first `dots` of them in raster order.
Picture isolatedDots(int dots) {
  // Dots two pixels apart do not touch, even diagonally, so each one starts a label. The grid has
  // 318 * 238 = 75684 places, more than the tests ask for.
  Picture p(640, 480);
  for (int y = 2; y <= 476 && dots > 0; y += 2) {
    for (int x = 2; x <= 636 && dots > 0; x += 2, --dots) p.set(x, y, 0);
  }
  return p;
}

class LabelLimit : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tracker_.setCamera(sampleCamera())); }
  Tracker tracker_;
};

// 32768 labels are the most an image of this size may use. Up to there the call succeeds, and
// finds nothing because single pixels are far below the area minimum; one more fails the whole
// call.
TEST_F(LabelLimit, The32769thProvisionalLabelFailsTheImage) {
  const MarkerInfo* list = nullptr;
  int count = 3;
  EXPECT_EQ(tracker_.detectMarkers(isolatedDots(32768).view(), kThreshold, &list, &count), 0);
  EXPECT_EQ(count, 0);
  list = nullptr;
  count = 3;
  EXPECT_EQ(tracker_.detectMarkers(isolatedDots(32769).view(), kThreshold, &list, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list, nullptr);  // not written on failure
}

TEST_F(LabelLimit, Label32768IsAnOrdinaryLabel) {
  // 32767 dots, then a ring whose one provisional label is the 32768th
  // (ARToolKit's 16-bit labels would store it as -32768 and split the ring).
  Picture p = isolatedDots(32767);
  // The last dot lies in row 208, since 103 full rows hold 32754 of them. The ring starts at row
  // 300, so a raster scan reaches it after all the dots and gives it the next label.
  p.fill(100, 300, 200, 400, 0).fill(125, 325, 175, 375, 255);
  const MarkerInfo* list = nullptr;
  int count = 0;
  ASSERT_EQ(tracker_.detectMarkers(p.view(), kThreshold, &list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].area, 7500);
  EXPECT_EQ(list[0].pos[0], 149.5);
}

// Five failed calls outnumber the two calls for which a marker is remembered. The two blank frames
// after them must still list it and the third must not, which shows that only successful calls
// count.
TEST_F(LabelLimit, FailedCallDoesNotAgeTheHistory) {
  ScratchDir dir;
  ASSERT_EQ(tracker_.loadPattern(dir.write("quadrant.patt", quadrantPatternText())), 0);
  Picture marker(640, 480);
  marker.fill(100, 60, 220, 180, 0).fill(130, 90, 190, 150, 255).fill(130, 90, 160, 120, 0);
  const MarkerInfo* list = nullptr;
  int count = 0;
  ASSERT_EQ(tracker_.detectMarkers(marker.view(), kThreshold, &list, &count), 0);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(list[0].id, 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(tracker_.detectMarkers(isolatedDots(32769).view(), kThreshold, &list, &count), -1);
  }
  const Picture blank(640, 480);
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(tracker_.detectMarkers(blank.view(), kThreshold, &list, &count), 0);
    EXPECT_EQ(count, 1) << call;
  }
  ASSERT_EQ(tracker_.detectMarkers(blank.view(), kThreshold, &list, &count), 0);
  EXPECT_EQ(count, 0);
}

// One working size and the limits expected there; the three limits are tested separately on
// pictures of that size.
struct WorkingSizeLimit {
  int width, height;
  bool labelLimit;  // ARToolKit's 32768 labels
  int maxArea;      // candidate area maximum, pixels
  int candidates;   // of 40 squares in view, the candidates kept (ARToolKit: the first 30)
};

void PrintTo(const WorkingSizeLimit& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class WorkingSizeLimits : public testing::TestWithParam<WorkingSizeLimit> {};

// A dark rectangle of exactly `area` pixels: rows of 500, the rest as a
// one-pixel bump centred below them (far too shallow to count as a corner).
Picture regionOfArea(int width, int height, int area) {
  // For 100390 pixels this paints 200 full rows and a bump of 390, from x = 155 to 544. For 100000
  // the rest is 0 and the second fill paints nothing.
  Picture p(width, height);
  const int x0 = 100, y0 = 100, rows = area / 500, rest = area % 500;
  p.fill(x0, y0, x0 + 500, y0 + rows, 0);
  p.fill(x0 + 250 - rest / 2, y0 + rows, x0 + 250 - rest / 2 + rest, y0 + rows + 1, 0);
  return p;
}

TEST_P(WorkingSizeLimits, AreARToolKitsUpToItsLabelBufferAndGrowBeyond) {
  const WorkingSizeLimit c = GetParam();
  Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(changeCameraSize(sampleCamera(), c.width, c.height)));
  const MarkerInfo* list = nullptr;
  int count = 0;

  // 32769 isolated dots, each a provisional label of its own.
  Picture dots(c.width, c.height);
  int placed = 0;
  for (int y = 2; y < c.height - 2 && placed < 32769; y += 2) {
    for (int x = 2; x < c.width - 2 && placed < 32769; x += 2, ++placed) dots.set(x, y, 0);
  }
  ASSERT_EQ(placed, 32769);
  // Where the label limit no longer holds, the same dots succeed; they are merely too small to
  // become candidates.
  EXPECT_EQ(tracker.detectMarkers(dots.view(), kThreshold, &list, &count), c.labelLimit ? -1 : 0);

  ASSERT_EQ(tracker.detectMarkers(regionOfArea(c.width, c.height, c.maxArea).view(), kThreshold, &list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].area, c.maxArea);
  // One pixel over the maximum drops the region. No pattern is loaded, so the region found just
  // before is not remembered and cannot hide this.
  ASSERT_EQ(tracker.detectMarkers(regionOfArea(c.width, c.height, c.maxArea + 1).view(), kThreshold, &list, &count), 0);
  EXPECT_EQ(count, 0);

  // 8 x 5 solid squares of 25 x 25 pixels: the first ones in raster order.
  Picture squares(c.width, c.height);
  for (int row = 0; row < 5; ++row) {
    for (int col = 0; col < 8; ++col) squares.fill(10 + col * 43, 10 + row * 45, 35 + col * 43, 35 + row * 45, 0);
  }
  ASSERT_EQ(tracker.detectMarkers(squares.view(), kThreshold, &list, &count), 0);
  // The limit of 30 stops after three full rows of 8 and six of the fourth; without it all 40
  // squares are listed.
  ASSERT_EQ(count, c.candidates);
  for (int i = 0; i < count; ++i) EXPECT_EQ(list[i].pos[1], 22.0 + (i / 8) * 45) << i;
}

// The first three sizes are at or below 1,048,576 pixels, two of them exactly there. Beyond, the
// area maximum is rounded down: 1028 * 1024 = 1,052,672 pixels give 100390.6, so 100390, and 1920
// * 1080 give 197753.
INSTANTIATE_TEST_SUITE_P(Sizes, WorkingSizeLimits,
                         testing::Values(WorkingSizeLimit{1280, 720, true, 100000, 30},
                                         WorkingSizeLimit{1024, 1024, true, 100000, 30},
                                         WorkingSizeLimit{2048, 512, true, 100000, 30},
                                         // Beyond 1,048,576 pixels: 100000 times the pixel count over
                                         // 1,048,576, and every candidate.
                                         WorkingSizeLimit{1028, 1024, false, 100390, 40},
                                         WorkingSizeLimit{1920, 1080, false, 197753, 40}));

TEST(LargeImages, SizesAboveTheOldLabelBufferAndSizeChangesWork) {
  ScratchDir dir;
  const std::string pattern = dir.write("quadrant.patt", quadrantPatternText());
  Tracker tracker;
  // Patterns do not depend on the camera: this one is loaded before any camera is set and must
  // still match after each change of size.
  ASSERT_EQ(tracker.loadPattern(pattern), 0);
  struct Size {
    int width, height;
  };
  // A change of working size between calls, also to a smaller one.
  for (const Size size : {Size{1920, 1080}, Size{1280, 720}, Size{1100, 1000}, Size{320, 240}}) {
    SCOPED_TRACE(size.width);
    ASSERT_TRUE(tracker.setCamera(changeCameraSize(sampleCamera(), size.width, size.height)));
    Picture p(size.width, size.height);
    // Dark pixels along the border: never part of a region.
    p.fill(0, 0, size.width, 1, 0).fill(0, 0, 1, size.height, 0);
    p.fill(size.width - 1, 0, size.width, size.height, 0);
    // The marker sits near the bottom right corner, so buffers or row strides left over from
    // another size would show up there.
    const int x0 = size.width - 150, y0 = size.height - 150;
    p.fill(x0, y0, x0 + 120, y0 + 120, 0).fill(x0 + 30, y0 + 30, x0 + 90, y0 + 90, 255);
    p.fill(x0 + 30, y0 + 30, x0 + 60, y0 + 60, 0);
    const MarkerInfo* list = nullptr;
    int count = 0;
    ASSERT_EQ(tracker.detectMarkers(p.view(), kThreshold, &list, &count), 0);
    // Further entries are allowed, but the marker of the present picture has to come first.
    ASSERT_GE(count, 1);
    EXPECT_EQ(list[0].area, 11700);
    EXPECT_EQ(list[0].id, 0);
    EXPECT_EQ(list[0].dir, 2);
  }
}

}  // namespace
}  // namespace markers
