// The two tracking modes on rendered views with known truth: the refined
// mode finds what the exact mode finds, identifies it the same way, and
// places it within the accuracy aims; the exact mode stays ARToolKit's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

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
constexpr double kRefinedRotationP95 = 1.5;          // degrees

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
    if (!r.posed) return;
    ++posed;
    translation.push_back(relativeTranslationError(r.transform, truth));
    rotation.push_back(rotationErrorDegrees(r.transform, truth));
  }
  void print(const char* name) const {
    std::printf("%-8s found %d posed %d | corner px median %.3f p95 %.3f | translation %% median %.3f p95 %.3f |"
                " rotation deg median %.3f p95 %.3f\n",
                name, found, posed, percentile(corner, 0.5), percentile(corner, 0.95),
                100.0 * percentile(translation, 0.5), 100.0 * percentile(translation, 0.95),
                percentile(rotation, 0.5), percentile(rotation, 0.95));
  }
};

TEST(TrackingModes, RefinedModeMeetsTheAimsOnTheViewTable) {
  ASSERT_TRUE(testing_support::bundledAssets().loaded);
  ModeErrors exact, refined;
  for (const RenderedView& view : accuracyViews()) {
    SCOPED_TRACE(testing_support::describe(view));
    MarkerTruth truth;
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
    EXPECT_EQ(r.found, e.found);
    if (e.found) EXPECT_TRUE(r.posed) << "the exact mode found this marker";
    exact.add(e, transform);
    refined.add(r, transform);
  }
  exact.print("exact");
  refined.print("refined");
  ASSERT_GT(refined.posed, 90);
  EXPECT_LE(percentile(refined.translation, 0.5), kRefinedTranslationMedian);
  EXPECT_LE(percentile(refined.rotation, 0.5), kRefinedRotationMedian);
  EXPECT_LE(percentile(refined.rotation, 0.95), kRefinedRotationP95);
}

}  // namespace
}  // namespace markers
