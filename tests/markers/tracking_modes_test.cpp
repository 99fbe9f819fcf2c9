// The two tracking modes on rendered views with known truth: the refined
// mode finds what the exact mode finds, identifies it the same way, and
// places it within the accuracy aims; the exact mode stays ARToolKit's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "markers/pose.h"
#include "markers/tracker.h"
#include "pose_fixtures.h"
#include "rendered_views.h"

namespace markers {
namespace {

using testing_support::accuracyViews;
using testing_support::detectView;
using testing_support::percentile;
using testing_support::relativeTranslationError;
using testing_support::RenderedView;
using testing_support::renderView;
using testing_support::rotationErrorDegrees;
using testing_support::setUpTracker;
using testing_support::ViewResult;

// The refined mode's aims over the view table.
constexpr double kRefinedTranslationMedian = 0.005;  // of the distance
constexpr double kRefinedRotationMedian = 0.3;       // degrees
// Also bounds the largest turn between consecutive frames in the static scenes. At a tilt of 10
// degrees a flip turns the marker by about 20 degrees, far beyond 1.5.
constexpr double kRefinedRotationP95 = 1.5;          // degrees

// The lists can differ in length: corner gets one entry per found marker, translation and rotation
// one per posed marker. Entries are therefore not matched by index across lists, and the
// percentiles say nothing about missed views; found and posed show those.
struct ModeErrors {
  std::vector<double> translation;  // relative to the distance
  std::vector<double> rotation;     // degrees
  std::vector<double> corner;       // worst corner, pixels
  int found = 0;
  int posed = 0;

  void add(const ViewResult& r, const double truth[3][4]) {
    if (!r.found) return;
    ++found;
    corner.push_back(r.cornerError);
    // A marker found without a pose still counts with its corner error, which needs no transform.
    if (!r.posed) return;
    ++posed;
    translation.push_back(relativeTranslationError(r.transform, truth));
    rotation.push_back(rotationErrorDegrees(r.transform, truth));
  }
  // Translation errors are stored as fractions of the distance and printed in percent, so the aim
  // of 0.005 reads as 0.5 here.
  void print(const std::string& name) const {
    std::printf(
        "%-20s found %3d posed %3d | corner px median %.3f p95 %.3f | translation %% median %.3f p95 %.3f |"
        " rotation deg median %.3f p95 %.3f\n",
        name.c_str(), found, posed, percentile(corner, 0.5), percentile(corner, 0.95),
        100.0 * percentile(translation, 0.5), 100.0 * percentile(translation, 0.95), percentile(rotation, 0.5),
        percentile(rotation, 0.95));
  }
};

// Only the refined mode is held to the aims. The exact mode runs on the same images as the
// reference for which markers must be found, and its errors are only printed.
TEST(TrackingModes, RefinedModeMeetsTheAimsOnTheViewTable) {
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  ModeErrors exact, refined;
  // The same by distance and by tilt, for the record.
  std::map<int, std::pair<ModeErrors, ModeErrors>> byDistance, byTilt;
  for (const RenderedView& view : accuracyViews()) {
    SCOPED_TRACE(testing_support::describe(view));
    sim::MarkerTruth truth;
    const cv::Mat image = renderView(view, truth);
    ASSERT_TRUE(truth.inside);
    double transform[3][4];
    testing_support::viewTransform(view, transform);
    // Fresh trackers: no history between the views.
    Tracker exactTracker, refinedTracker;
    ASSERT_TRUE(setUpTracker(exactTracker, TrackingMode::kExact));
    ASSERT_TRUE(setUpTracker(refinedTracker, TrackingMode::kRefined));
    const ViewResult e = detectView(exactTracker, image, truth);
    const ViewResult r = detectView(refinedTracker, image, truth);
    // Checked per view, in both directions: the refined mode may neither lose a marker nor find an
    // extra one. Equal totals alone could hide one of each.
    EXPECT_EQ(r.found, e.found);
    if (e.found) {
      EXPECT_TRUE(r.posed) << "the exact mode found this marker";
    }
    exact.add(e, transform);
    refined.add(r, transform);
    // The cast drops any fraction, so views whose distance or tilt shares its whole part fall into
    // one group. A group comes into being on first use, and the pointers stay valid because
    // inserting into a std::map does not move its elements.
    for (auto* group : {&byDistance[static_cast<int>(view.distance)], &byTilt[static_cast<int>(view.tilt)]}) {
      group->first.add(e, transform);
      group->second.add(r, transform);
    }
  }
  for (const auto& [distance, errors] : byDistance) {
    errors.first.print("exact   " + std::to_string(distance) + " mm");
    errors.second.print("refined " + std::to_string(distance) + " mm");
  }
  for (const auto& [tilt, errors] : byTilt) {
    errors.first.print("exact   tilt " + std::to_string(tilt));
    errors.second.print("refined tilt " + std::to_string(tilt));
  }
  exact.print("exact   all");
  refined.print("refined all");
  // Guards the percentiles below: without enough poses they would describe a handful of views, or
  // none, and could meet the aims by chance.
  ASSERT_GT(refined.posed, 90);
  EXPECT_LE(percentile(refined.translation, 0.5), kRefinedTranslationMedian);
  EXPECT_LE(percentile(refined.rotation, 0.5), kRefinedRotationMedian);
  EXPECT_LE(percentile(refined.rotation, 0.95), kRefinedRotationP95);
}

// --- Stress views -----------------------------------------------------------

// Views that noise, steep tilts and the image border make hard: each over
// kStressSeeds noise seeds, each frame found by fresh trackers of both modes.
constexpr int kStressSeeds = 12;

struct StressView {
  RenderedView view;
  bool border = false;  // marker a few pixels from the image's right edge
};

std::string describeStress(const StressView& s) {
  return testing_support::describe(s.view) + (s.border ? ", at the border" : "");
}

std::vector<StressView> stressViews() {
  std::vector<StressView> views;
  const double distances[] = {300.0, 550.0, 800.0};
  const double tilts[] = {0.0, 45.0, 70.0, 85.0};
  const double noises[] = {2.0, 15.0, 40.0};
  int index = 0;
  for (const double distance : distances) {
    for (const double tilt : tilts) {
      for (const double noise : noises) {
        StressView s;
        s.view.distance = distance;
        s.view.tilt = tilt;
        s.view.tiltAxis = 29.0 * index;
        s.view.turn = 41.0 * index;
        s.view.noise = noise;
        s.view.blur = noise > 10.0 ? 1.0 : 0.7;
        s.view.gradient = 0.15;
        ++index;
        views.push_back(s);
      }
    }
  }
  // Near the right edge: the marker's outer side about 12 pixels from it.
  const CameraParam& camera = testing_support::bundledAssets().camera;
  const double focal = camera.mat[0][0], principal = camera.mat[0][2];
  for (const double distance : distances) {
    for (const double noise : {2.0, 40.0}) {
      StressView s;
      s.border = true;
      s.view.distance = distance;
      s.view.tilt = 30.0;
      s.view.tiltAxis = 90.0;
      s.view.turn = 10.0;
      s.view.noise = noise;
      s.view.blur = noise > 10.0 ? 1.0 : 0.7;
      s.view.gradient = 0.15;
      const double halfWidth = 0.5 * std::sqrt(2.0) * testing_support::kViewMarkerWidth * focal / distance;
      const double middle = camera.xsize - 1 - 12.0 - halfWidth;
      s.view.lateral = std::array<double, 2>{(middle - principal) * distance / focal, -0.05 * distance};
      views.push_back(s);
    }
  }
  return views;
}

// Per view: both modes' errors over the seeds where both posed the marker.
struct SeedErrors {
  std::vector<double> exactRotation, refinedRotation;        // degrees
  std::vector<double> exactTranslation, refinedTranslation;  // of the distance
  int exactFound = 0, refinedFound = 0;
};

SeedErrors trackOverSeeds(StressView s) {
  SeedErrors errors;
  double transform[3][4];
  testing_support::viewTransform(s.view, transform);
  for (int seed = 0; seed < kStressSeeds; ++seed) {
    s.view.seed = 9000u + 37u * static_cast<std::uint32_t>(seed);
    sim::MarkerTruth truth;
    const cv::Mat image = renderView(s.view, truth);
    if (!truth.inside) continue;
    Tracker exactTracker, refinedTracker;
    if (!setUpTracker(exactTracker, TrackingMode::kExact) || !setUpTracker(refinedTracker, TrackingMode::kRefined)) {
      ADD_FAILURE() << "tracker set-up";
      return errors;
    }
    const ViewResult e = detectView(exactTracker, image, truth);
    const ViewResult r = detectView(refinedTracker, image, truth);
    errors.exactFound += e.found ? 1 : 0;
    errors.refinedFound += r.found ? 1 : 0;
    if (!e.posed || !r.posed) continue;
    errors.exactRotation.push_back(rotationErrorDegrees(e.transform, transform));
    errors.refinedRotation.push_back(rotationErrorDegrees(r.transform, transform));
    errors.exactTranslation.push_back(relativeTranslationError(e.transform, transform));
    errors.refinedTranslation.push_back(relativeTranslationError(r.transform, transform));
  }
  return errors;
}

// How much more than the exact mode's a refined median or 90th percentile
// over the seeds may be and still count as equal: two standard errors of
// that order statistic (for n normal samples of spread s, about 1.25 s /
// sqrt(n) for the median and 1.71 s / sqrt(n) for the 90th percentile),
// with s the larger robust spread (1.4826 median absolute deviations) of
// the two modes' errors.
struct NoiseMargins {
  double median = 0.0;
  double p90 = 0.0;
};

double robustSpread(const std::vector<double>& values) {
  const double middle = percentile(values, 0.5);
  std::vector<double> deviations;
  for (const double v : values) deviations.push_back(std::fabs(v - middle));
  return 1.4826 * percentile(deviations, 0.5);
}

NoiseMargins noiseMargins(const std::vector<double>& a, const std::vector<double>& b) {
  const double spread = std::max(robustSpread(a), robustSpread(b));
  const double root = std::sqrt(static_cast<double>(std::max<std::size_t>(a.size(), 1)));
  return {2.0 * 1.25 * spread / root, 2.0 * 1.71 * spread / root};
}

// Views with less noise than this: every single frame is compared.
constexpr double kQuietNoise = 5.0;
constexpr double kFrameRotationMargin = 0.1;      // degrees
constexpr double kFrameTranslationMargin = 1e-3;  // of the distance
// Fewer comparable frames than this make no statistics.
constexpr std::size_t kMinComparable = 8;

TEST(TrackingModes, RefinedModeIsNoWorseThanTheExactOneOnStressViews) {
  // Both modes find the same markers on every frame; the refined
  // translation and rotation are no worse than the exact ones on any view
  // (at noise 40 far off, face-on and steep, only since noisy sides are
  // measured on every pixel); on quiet views no single frame is worse.
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  for (const StressView& s : stressViews()) {
    SCOPED_TRACE(describeStress(s));
    const SeedErrors e = trackOverSeeds(s);
    EXPECT_EQ(e.refinedFound, e.exactFound);
    const std::size_t n = e.exactRotation.size();
    std::printf(
        "%-60s n %2zu | rotation deg median %.3f / %.3f p90 %.3f / %.3f |"
        " translation %% median %.4f / %.4f p90 %.4f / %.4f\n",
        describeStress(s).c_str(), n, percentile(e.exactRotation, 0.5), percentile(e.refinedRotation, 0.5),
        percentile(e.exactRotation, 0.9), percentile(e.refinedRotation, 0.9), 100 * percentile(e.exactTranslation, 0.5),
        100 * percentile(e.refinedTranslation, 0.5), 100 * percentile(e.exactTranslation, 0.9),
        100 * percentile(e.refinedTranslation, 0.9));
    if (s.view.noise < kQuietNoise) {
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_LE(e.refinedRotation[i], e.exactRotation[i] + kFrameRotationMargin) << "frame " << i;
        EXPECT_LE(e.refinedTranslation[i], e.exactTranslation[i] + kFrameTranslationMargin) << "frame " << i;
      }
    }
    if (n < kMinComparable) continue;
    const NoiseMargins translation = noiseMargins(e.exactTranslation, e.refinedTranslation);
    EXPECT_LE(percentile(e.refinedTranslation, 0.5), percentile(e.exactTranslation, 0.5) + translation.median);
    EXPECT_LE(percentile(e.refinedTranslation, 0.9), percentile(e.exactTranslation, 0.9) + translation.p90);
    const NoiseMargins rotation = noiseMargins(e.exactRotation, e.refinedRotation);
    EXPECT_LE(percentile(e.refinedRotation, 0.5), percentile(e.exactRotation, 0.5) + rotation.median);
    EXPECT_LE(percentile(e.refinedRotation, 0.9), percentile(e.exactRotation, 0.9) + rotation.p90);
  }
}

// --- Identification ---------------------------------------------------------

// Three markers of the three patterns; `shown` says which are drawn.
cv::Mat threeMarkerScene(const bool shown[3], double shift) {
  const auto& assets = testing_support::bundledAssets();
  std::vector<sim::SceneMarker> scene;
  for (int i = 0; i < 3; ++i) {
    // Skipping by index keeps the pattern and pose of the others unchanged, so hiding one marker
    // changes nothing else about the scene's layout.
    if (!shown[i]) continue;
    sim::SceneMarker marker;
    marker.pattern = assets.patternCells.at(static_cast<std::size_t>(i));
    marker.width = testing_support::kViewMarkerWidth;
    // The shift is added both to the third angle, in degrees, and to the x position. With shift 2,
    // marker 0 goes from angle 0 at x = -130 to angle 2 at x = -128; the markers stay 130 apart.
    testing_support::makeTransform(
        {20.0 - 15.0 * i, 10.0 * i, 40.0 * i + shift, {-130.0 + 130.0 * i + shift, 20.0, 600.0}}, marker.transform);
    scene.push_back(marker);
  }
  sim::SceneOptions options;
  options.supersample = 2;
  options.noiseSigma = 2.0;
  options.blurSigma = 0.7;
  options.gradient = 0.1;
  return sim::renderScene(assets.camera, scene, options);
}

TEST(TrackingModes, RefinedModeIdentifiesAndRemembersLikeTheExactMode) {
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  Tracker exact, refined;
  ASSERT_TRUE(setUpTracker(exact, TrackingMode::kExact));
  ASSERT_TRUE(setUpTracker(refined, TrackingMode::kRefined));
  // All three, moving a little; then one leaves; then none (the history
  // lists the remembered ones for two more calls).
  const bool all[3] = {true, true, true}, two[3] = {true, false, true}, none[3] = {false, false, false};
  // Each frame is rendered once and given to both trackers, so a difference in the results comes
  // from the modes and not from the noise.
  const std::vector<cv::Mat> frames = {threeMarkerScene(all, 0.0),  threeMarkerScene(all, 2.0),
                                       threeMarkerScene(two, 4.0),  threeMarkerScene(none, 0.0),
                                       threeMarkerScene(none, 0.0), threeMarkerScene(none, 0.0)};
  // A marker stays listed for two calls after it was last seen. The middle one is last drawn in
  // frame 1, so it is listed in frames 2 and 3; the outer two are last drawn in frame 2, so they
  // are listed in frames 3 and 4. That gives 2 + 1 = 3, then 0 + 3 = 3, then 2, then 0.
  const int expectedCounts[] = {3, 3, 3, 3, 2, 0};
  for (std::size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    const cv::Mat& image = frames[f];
    const MarkerInfo *exactList = nullptr, *refinedList = nullptr;
    int exactCount = 0, refinedCount = 0;
    ASSERT_EQ(exact.detectMarkers({image.data, image.cols, image.rows}, 100, &exactList, &exactCount), 0);
    ASSERT_EQ(refined.detectMarkers({image.data, image.cols, image.rows}, 100, &refinedList, &refinedCount), 0);
    ASSERT_EQ(exactCount, expectedCounts[f]);
    // Must stop the test on a mismatch, since the loop below indexes both lists with the exact
    // count.
    ASSERT_EQ(refinedCount, exactCount);
    for (int i = 0; i < exactCount; ++i) {
      const MarkerInfo& e = exactList[i];
      const MarkerInfo& r = refinedList[i];
      EXPECT_EQ(r.id, e.id);
      EXPECT_EQ(r.dir, e.dir);
      // Compared without tolerance: refinement may touch the corners and the placement, but not
      // the confidence, area or centre that identification and history work with.
      EXPECT_EQ(r.cf, e.cf);
      EXPECT_EQ(r.area, e.area);
      EXPECT_EQ(r.pos[0], e.pos[0]);
      EXPECT_EQ(r.pos[1], e.pos[1]);
      EXPECT_FALSE(e.placement.refined || e.placement.posed);
      // Holds for the remembered markers too, so in frames 2 to 4 a marker no longer in the
      // picture still carries its refined placement.
      EXPECT_TRUE(r.placement.refined && r.placement.posed);
      // The same corners, moved by a fraction of a pixel.
      for (int k = 0; k < 4; ++k) {
        const double moved = std::hypot(r.vertex[k][0] - e.vertex[k][0], r.vertex[k][1] - e.vertex[k][1]);
        // Fails if the refined mode hands on the exact mode's corners untouched. The upper bound
        // also catches corners listed in another order, which would lie a whole side apart.
        EXPECT_GT(moved, 0.0);
        EXPECT_LT(moved, 2.0);
      }
    }
  }
}

TEST(TrackingModes, ExactModeAfterASwitchGivesTheExactResults) {
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  const bool all[3] = {true, true, true};
  const cv::Mat image = threeMarkerScene(all, 0.0);
  Tracker plain, switched;
  ASSERT_TRUE(setUpTracker(plain, TrackingMode::kExact));
  ASSERT_TRUE(setUpTracker(switched, TrackingMode::kRefined));
  EXPECT_EQ(switched.mode(), TrackingMode::kRefined);
  // The switch comes before any detection, so this covers the mode setting alone; the next test
  // covers a switch with history.
  switched.setMode(TrackingMode::kExact);
  const MarkerInfo *a = nullptr, *b = nullptr;
  int countA = 0, countB = 0;
  ASSERT_EQ(plain.detectMarkers({image.data, image.cols, image.rows}, 100, &a, &countA), 0);
  ASSERT_EQ(switched.detectMarkers({image.data, image.cols, image.rows}, 100, &b, &countB), 0);
  ASSERT_EQ(countA, 3);
  ASSERT_EQ(countB, countA);
  // Comparing bytes is stricter than ==: it covers the placement fields as well and tells 0.0 from
  // -0.0.
  EXPECT_EQ(std::memcmp(a, b, sizeof(MarkerInfo) * static_cast<std::size_t>(countA)), 0);
  const double origin[2] = {0.0, 0.0};
  for (int i = 0; i < countA; ++i) {
    double viaTracker[3][4], direct[3][4];
    const double error = switched.estimatePose(b[i], origin, 80.0, viaTracker);
    // For an exact result the tracker's method must give the same value as the free function with
    // the same camera, to the last bit.
    EXPECT_EQ(error, estimatePose(plain.camera(), a[i], origin, 80.0, direct));
    EXPECT_EQ(std::memcmp(viaTracker, direct, sizeof direct), 0);
  }
}

TEST(TrackingModes, ASwitchToTheExactModeCarriesNoRefinedMarkerOver) {
  // A marker the refined mode saw and the next picture hides would be
  // carried over with its refined corners and pose; after a switch the
  // history starts afresh, as in a tracker that was exact from the start.
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  const bool all[3] = {true, true, true};
  const bool two[3] = {true, false, true};
  const cv::Mat before = threeMarkerScene(all, 0.0);
  const cv::Mat after = threeMarkerScene(two, 0.0);
  Tracker fresh, switched;
  ASSERT_TRUE(setUpTracker(fresh, TrackingMode::kExact));
  ASSERT_TRUE(setUpTracker(switched, TrackingMode::kRefined));
  const MarkerInfo *a = nullptr, *b = nullptr;
  int countA = 0, countB = 0;
  ASSERT_EQ(switched.detectMarkers({before.data, before.cols, before.rows}, 100, &b, &countB), 0);
  ASSERT_EQ(countB, 3);
  // Has to come between the two detections: the middle marker is in the tracker's history by now
  // and absent from the next picture.
  switched.setMode(TrackingMode::kExact);
  ASSERT_EQ(fresh.detectMarkers({after.data, after.cols, after.rows}, 100, &a, &countA), 0);
  ASSERT_EQ(switched.detectMarkers({after.data, after.cols, after.rows}, 100, &b, &countB), 0);
  ASSERT_EQ(countA, 2);
  // Had the history survived the switch, the hidden marker would be listed here and the count
  // would be 3, as in frame 2 of the identification test.
  ASSERT_EQ(countB, countA);
  EXPECT_EQ(std::memcmp(a, b, sizeof(MarkerInfo) * static_cast<std::size_t>(countA)), 0);
  const double origin[2] = {0.0, 0.0};
  for (int i = 0; i < countA; ++i) {
    double viaSwitched[3][4], viaFresh[3][4];
    EXPECT_EQ(switched.estimatePose(b[i], origin, 80.0, viaSwitched), fresh.estimatePose(a[i], origin, 80.0, viaFresh));
    EXPECT_EQ(std::memcmp(viaSwitched, viaFresh, sizeof viaFresh), 0);
  }
}

TEST(TrackingModes, SettingsReachTheirModeAndNoOther) {
  // The refined mode's settings steer its corners: with no refinement pass
  // its markers keep the detector's corners, with the defaults they move.
  // The exact mode ignores them, whatever they hold.
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  const bool all[3] = {true, true, true};
  const cv::Mat image = threeMarkerScene(all, 0.0);
  const GreyImage grey{image.data, image.cols, image.rows};
  TrackingSettings unrefined;
  unrefined.mode = TrackingMode::kRefined;
  unrefined.refined.corners.passes = 0;
  TrackingSettings oddExact;
  oddExact.refined.corners.passes = 0;
  oddExact.refined.pose.refineIterations = 0;

  Tracker exact, refined, withoutPasses, exactWithOddSettings;
  ASSERT_TRUE(setUpTracker(exact, TrackingMode::kExact));
  ASSERT_TRUE(setUpTracker(refined, TrackingMode::kRefined));
  ASSERT_TRUE(setUpTracker(withoutPasses, TrackingMode::kExact));
  ASSERT_TRUE(setUpTracker(exactWithOddSettings, TrackingMode::kExact));
  withoutPasses.setSettings(unrefined);
  exactWithOddSettings.setSettings(oddExact);
  EXPECT_EQ(withoutPasses.mode(), TrackingMode::kRefined);
  EXPECT_EQ(withoutPasses.settings().refined.corners.passes, 0);

  const MarkerInfo *e = nullptr, *r = nullptr, *w = nullptr, *o = nullptr;
  int countE = 0, countR = 0, countW = 0, countO = 0;
  ASSERT_EQ(exact.detectMarkers(grey, 100, &e, &countE), 0);
  ASSERT_EQ(refined.detectMarkers(grey, 100, &r, &countR), 0);
  ASSERT_EQ(withoutPasses.detectMarkers(grey, 100, &w, &countW), 0);
  ASSERT_EQ(exactWithOddSettings.detectMarkers(grey, 100, &o, &countO), 0);
  ASSERT_EQ(countE, 3);
  ASSERT_EQ(countR, countE);
  ASSERT_EQ(countW, countE);
  ASSERT_EQ(countO, countE);
  EXPECT_EQ(std::memcmp(e, o, sizeof(MarkerInfo) * static_cast<std::size_t>(countE)), 0);
  int moved = 0;
  for (int i = 0; i < countE; ++i) {
    EXPECT_EQ(std::memcmp(w[i].vertex, e[i].vertex, sizeof e[i].vertex), 0) << "marker " << i;
    EXPECT_TRUE(w[i].placement.posed) << "marker " << i;
    if (std::memcmp(r[i].vertex, e[i].vertex, sizeof e[i].vertex) != 0) ++moved;
  }
  EXPECT_EQ(moved, countE) << "the default refinement moves every corner set";
}

TEST(TrackingModes, ASwitchTakesEffectFromTheNextDetection) {
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  const bool all[3] = {true, true, true};
  const cv::Mat image = threeMarkerScene(all, 0.0);
  Tracker tracker;
  ASSERT_TRUE(setUpTracker(tracker, TrackingMode::kRefined));
  const MarkerInfo* list = nullptr;
  int count = 0;
  ASSERT_EQ(tracker.detectMarkers({image.data, image.cols, image.rows}, 100, &list, &count), 0);
  ASSERT_EQ(count, 3);
  const double origin[2] = {0.0, 0.0};
  double before[3][4];
  ASSERT_GE(tracker.estimatePose(list[0], origin, 80.0, before), 0.0);
  // The list from the detection above is still in use after this call, so a switch must leave the
  // last results readable. The pose follows how the marker was detected, not the mode now set.
  tracker.setMode(TrackingMode::kExact);
  double after[3][4];
  ASSERT_GE(tracker.estimatePose(list[0], origin, 80.0, after), 0.0);
  EXPECT_EQ(std::memcmp(before, after, sizeof after), 0) << "a detected result keeps its pose";
  // The refined pose scales with the marker's width and moves with its origin.
  double doubled[3][4], shifted[3][4];
  const double centre[2] = {10.0, -5.0};
  ASSERT_GE(tracker.estimatePose(list[0], origin, 160.0, doubled), 0.0);
  ASSERT_GE(tracker.estimatePose(list[0], centre, 80.0, shifted), 0.0);
  for (int r = 0; r < 3; ++r) {
    // The pose is solved per unit of side, so twice the width puts the marker at twice the
    // distance with the same picture.
    EXPECT_NEAR(doubled[r][3], 2.0 * before[r][3], 1e-9);
    // The origin argument gives the square's middle in marker coordinates. With (10, -5) the
    // translation becomes t - 10 * column 0 + 5 * column 1, so that the point (10, -5, 0) lands
    // where the origin did before.
    EXPECT_NEAR(shifted[r][3], before[r][3] - before[r][0] * centre[0] - before[r][1] * centre[1], 1e-9);
  }
  double refused[3][4] = {};
  // A negative return means no pose; otherwise the value is an error of zero or more. NaN is tried
  // separately because a plain test for width <= 0 is false for it.
  EXPECT_LT(tracker.estimatePose(list[0], origin, 0.0, refused), 0.0);
  EXPECT_LT(tracker.estimatePose(list[0], origin, std::nan(""), refused), 0.0);
  // Only a new detection brings the switch into effect; it also replaces the list that the earlier
  // poses were read from.
  ASSERT_EQ(tracker.detectMarkers({image.data, image.cols, image.rows}, 100, &list, &count), 0);
  EXPECT_FALSE(list[0].placement.posed);
}

// --- Steadiness on a static scene -----------------------------------------

// The refined mode's aim: at most a third of the exact mode's spread.
constexpr double kJitterRatio = 1.0 / 3.0;
// Both modes run over the same hundred noise seeds, so their spreads are compared on like frames.
constexpr int kJitterFrames = 100;

// Spread of a series of poses of one static marker: the root mean squared
// distance of the positions from their mean (mm) and of the rotations from
// their mean (degrees, small-angle), and the largest turn between two
// consecutive frames (degrees), which shows a flip.
struct Spread {
  double position = 0.0;
  double angle = 0.0;
  double largestStep = 0.0;
};

// Measures scatter and not accuracy. The truth only serves as a nearby reference in which
// rotations become small vectors that can be averaged; a constant offset from it drops out with
// the mean.
Spread spreadOf(const std::vector<std::array<double, 12>>& poses, const double truth[3][4]) {
  Spread spread;
  const std::size_t n = poses.size();
  // Avoids dividing by zero. No poses then read as a spread of 0, which would pass any upper
  // limit, so callers must check the missed frames as well.
  if (n == 0) return spread;
  std::vector<std::array<double, 6>> samples;  // position, then the rotation's offset from the truth
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = poses[i];
    // Each pose is a 3 x 4 matrix stored row by row, so at(1, 3), the y position, is element 7.
    const auto at = [&p](int r, int c) { return p[static_cast<std::size_t>(r * 4 + c)]; };
    double delta[3][3];  // truth^T * estimate
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        delta[r][c] = 0.0;
        for (int k = 0; k < 3; ++k) delta[r][c] += truth[k][r] * at(k, c);
      }
    }
    // Half the difference of opposite off-diagonal elements is the turn's axis times the sine of
    // its angle, close to the angle in radians when small. A turn of 10 degrees about z gives
    // (0.1736 + 0.1736) / 2 = 0.1736, or 9.95 degrees.
    samples.push_back({at(0, 3), at(1, 3), at(2, 3), (delta[2][1] - delta[1][2]) / 2.0,
                       (delta[0][2] - delta[2][0]) / 2.0, (delta[1][0] - delta[0][1]) / 2.0});
    if (i > 0) {
      double a[3][4], b[3][4];
      std::memcpy(a, poses[i - 1].data(), sizeof a);
      std::memcpy(b, poses[i].data(), sizeof b);
      // Taken from the full rotations and not from the small-angle vectors, so a large turn is
      // measured properly. A missed frame has no entry, and the step then spans the gap.
      spread.largestStep = std::max(spread.largestStep, rotationErrorDegrees(a, b));
    }
  }
  double mean[6] = {};
  for (const auto& s : samples) {
    for (int j = 0; j < 6; ++j) mean[j] += s[j] / static_cast<double>(n);
  }
  double position = 0.0, angle = 0.0;
  for (const auto& s : samples) {
    // The squares of all three axes are summed before the division by n, so the result is a
    // distance in space. Two positions 2 mm apart give a spread of 1 mm.
    for (int j = 0; j < 3; ++j) position += (s[j] - mean[j]) * (s[j] - mean[j]);
    for (int j = 3; j < 6; ++j) angle += (s[j] - mean[j]) * (s[j] - mean[j]);
  }
  spread.position = std::sqrt(position / static_cast<double>(n));
  spread.angle = std::sqrt(angle / static_cast<double>(n)) / testing_support::kDegree;
  return spread;
}

// The same view with fresh noise in every frame, through one tracker (its
// history and the refined mode's memory at work).
Spread trackStaticView(RenderedView view, TrackingMode mode, int* missed) {
  Tracker tracker;
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
  // that returns one.
  EXPECT_TRUE(setUpTracker(tracker, mode));
  double truth[3][4];
  testing_support::viewTransform(view, truth);
  std::vector<std::array<double, 12>> poses;
  *missed = 0;
  for (int frame = 0; frame < kJitterFrames; ++frame) {
    // Replaces whatever seed the view had; the view is a copy, so the test parameter stays as it
    // was for the other mode's run.
    view.seed = 5000u + static_cast<std::uint32_t>(frame);
    sim::MarkerTruth markerTruth;
    const cv::Mat image = renderView(view, markerTruth);
    const ViewResult r = detectView(tracker, image, markerTruth);
    // Counts markers not found as well as those found without a pose.
    if (!r.posed) {
      ++*missed;
      continue;
    }
    std::array<double, 12> pose;
    std::memcpy(pose.data(), r.transform, sizeof r.transform);
    poses.push_back(pose);
  }
  return spreadOf(poses, truth);
}

struct JitterCase {
  const char* name;
  RenderedView view;
};

// gtest finds this by argument-dependent lookup and shows the case's name in its messages in place
// of the raw bytes.
void PrintTo(const JitterCase& c, std::ostream* os) { *os << c.name; }

class StaticScene : public testing::TestWithParam<JitterCase> {};

TEST_P(StaticScene, RefinedPosesSpreadAThirdOfTheExactOnesAndNeverFlip) {
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  int exactMissed = 0, refinedMissed = 0;
  const Spread exact = trackStaticView(GetParam().view, TrackingMode::kExact, &exactMissed);
  const Spread refined = trackStaticView(GetParam().view, TrackingMode::kRefined, &refinedMissed);
  std::printf(
      "%s: position spread mm exact %.4f refined %.4f; angle spread deg exact %.4f refined %.4f;"
      " largest step deg exact %.3f refined %.3f\n",
      GetParam().name, exact.position, refined.position, exact.angle, refined.angle, exact.largestStep,
      refined.largestStep);
  EXPECT_EQ(refinedMissed, exactMissed);
  // Equal misses are not enough: with frames left out the spreads would cover fewer poses, or
  // none.
  ASSERT_EQ(refinedMissed, 0);
  EXPECT_LE(refined.position, kJitterRatio * exact.position);
  EXPECT_LE(refined.angle, kJitterRatio * exact.angle);
  // A flip turns the marker by twice its tilt; noise alone by far less.
  EXPECT_LT(refined.largestStep, kRefinedRotationP95);
}

// Five doubles in a row are easily swapped: distance in mm, tilt and turn in degrees, then noise
// and blur. Fields not set here keep the defaults of RenderedView.
RenderedView staticView(double distance, double tilt, double turn, double noise, double blur) {
  RenderedView view;
  view.distance = distance;
  view.tilt = tilt;
  view.tiltAxis = 30.0;
  view.turn = turn;
  view.noise = noise;
  view.blur = blur;
  view.gradient = 0.1;
  return view;
}

INSTANTIATE_TEST_SUITE_P(Views, StaticScene,
                         testing::Values(JitterCase{"Tilted500mm", staticView(500.0, 30.0, 20.0, 3.0, 0.8)},
                                         JitterCase{"FaceOn700mm", staticView(700.0, 0.0, 0.0, 3.0, 0.8)},
                                         JitterCase{"FaceOnTurned700mm", staticView(700.0, 0.0, 17.0, 2.0, 0.8)},
                                         // Tilted as far as it stands off the axis: face-on to its line of sight.
                                         JitterCase{"FacingItsLineOfSight", staticView(700.0, 5.0, 0.0, 2.0, 0.8)},
                                         JitterCase{"NearlyFaceOnTurned", staticView(700.0, 3.0, 17.0, 2.0, 0.8)},
                                         JitterCase{"SlightlyTilted700mm", staticView(700.0, 17.0, 17.0, 2.0, 0.8)},
                                         JitterCase{"SlightlyTiltedFar", staticView(1000.0, 10.0, 65.0, 4.0, 1.0)},
                                         JitterCase{"SteepClose", staticView(300.0, 55.0, 140.0, 2.0, 0.6)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace markers
