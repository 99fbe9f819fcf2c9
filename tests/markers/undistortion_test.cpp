#include "markers/undistortion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "marker_fixtures.h"
#include "markers/camera_param.h"
#include "markers/config.h"

namespace markers {
namespace {

// Bit for bit what observedToIdeal gives for the pixel.
::testing::AssertionResult sameAsComputed(const PixelUndistorter& undistorter, const double dist[4], int x, int y) {
  double tx, ty, cx, cy;
  undistorter.toIdeal(x, y, tx, ty);
  observedToIdeal(dist, x, y, cx, cy);
  if (std::memcmp(&tx, &cx, sizeof tx) == 0 && std::memcmp(&ty, &cy, sizeof ty) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): (" << tx << ", " << ty << ") instead of ("
                                       << cx << ", " << cy << ")";
}

struct LensCase {
  const char* name;
  double dist[4];
  int width, height;
};

void PrintTo(const LensCase& c, std::ostream* os) { *os << c.name; }

class UndistortionTable : public ::testing::TestWithParam<LensCase> {};

TEST_P(UndistortionTable, HoldsTheComputedValueOfEveryPixel) {
  const LensCase& c = GetParam();
  PixelUndistorter undistorter;
  // Configured for another camera and size first: the table follows each
  // change.
  const double other[4] = {10.0, 20.0, 500.0, 1.1};
  undistorter.configure(other, 40, 30);
  undistorter.configure(c.dist, c.width, c.height);
  ASSERT_TRUE(undistorter.hasTable());
  int differing = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) differing += !sameAsComputed(undistorter, c.dist, x, y);
  }
  EXPECT_EQ(differing, 0);
  // Outside the image the value is computed.
  EXPECT_TRUE(sameAsComputed(undistorter, c.dist, -1, 3));
  EXPECT_TRUE(sameAsComputed(undistorter, c.dist, c.width, c.height - 1));
}

INSTANTIATE_TEST_SUITE_P(Lenses, UndistortionTable,
                         ::testing::Values(
                             // The sample camera changed to 320 x 240 (centre off the pixel grid).
                             LensCase{"SampleCamera", {159.25, 131.75, 104.8, 1.0127565206658486}, 320, 240},
                             LensCase{"StrongDistortionAndScale", {80.3, 61.7, 40000.0, 0.97}, 160, 120},
                             // At radius 1 from the centre the Newton slope is exactly 0.
                             LensCase{"FlatNewtonSlope", {3.0, 3.0, 100000000.0 / 3.0, 1.0}, 8, 8},
                             LensCase{"NoDistortion", {32.0, 24.0, 0.0, 1.0}, 64, 48}),
                         [](const ::testing::TestParamInfo<LensCase>& info) { return std::string(info.param.name); });

TEST(UndistortionTableLimit, LargerImagesComputeEachPoint) {
  const double dist[4] = {960.5, 540.5, 12.0, 1.0};
  const int width = 1921;
  const int height = 1080;
  ASSERT_GT(static_cast<long long>(width) * height, config::kMaxUndistortionTablePixels);
  PixelUndistorter undistorter;
  undistorter.configure(dist, width, height);
  EXPECT_FALSE(undistorter.hasTable());
  for (const auto& p : {std::pair{0, 0}, std::pair{1920, 1079}, std::pair{700, 300}}) {
    EXPECT_TRUE(sameAsComputed(undistorter, dist, p.first, p.second));
  }
  // Back within the limit the table is built again.
  undistorter.configure(dist, 64, 64);
  EXPECT_TRUE(undistorter.hasTable());
  EXPECT_TRUE(sameAsComputed(undistorter, dist, 63, 63));
}

}  // namespace
}  // namespace markers
