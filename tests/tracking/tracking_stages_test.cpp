// The tracking exports' stages without a camera: working images, the
// adaptive preparation's refusals and its inverted complement, the result
// selection and layout with a stand-in pose, the host pose conventions and
// the threshold view's half turn.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "markers/marker_info.h"
#include "tests/tracking/host_result_arrays.h"
#include "tracking/tracking_stages.h"
#include "tracking/work_stripes.h"

namespace {

using namespace tobrel::tracking;
using tracking_test::HostResultArrays;
using tracking_test::kUntouched;
using tracking_test::kUntouchedConfidence;

// What the threshold view writes to red, green and blue for a zero byte and for a non-zero one.
// Both are exact in binary, so the tests may compare them with EXPECT_EQ.
constexpr float kClear = 0.375f;
constexpr float kSet = 1.0f;

// ---- Working images ----

struct SizeCase {
  int width;
  int height;
  bool servable;
};
// GoogleTest finds this by the argument's namespace and uses it to show the parameter in its
// messages; without it the struct would appear as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class WorkingSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WorkingSize, IsServedOrRefused) {
  const SizeCase c = GetParam();
  EXPECT_EQ(workingSizeServable(c.width, c.height), c.servable);
}

// Two limits show at the edges. 4096 x 4096 is 16,777,216 pixels and served, one more column is
// refused; 16385 x 1 has few pixels and is refused for its width alone. The last case has a
// product that does not fit an int, so the check must not be fooled by a wrapped area.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WorkingSize,
    ::testing::Values(SizeCase{640, 480, true}, SizeCase{1, 1, true}, SizeCase{4, 1, true},
                      SizeCase{641, 479, true},   // any width, not only multiples of 4
                      SizeCase{1280, 960, true},  // above ARToolKit's 1024 x 1024 buffer
                      SizeCase{2048, 2048, true}, SizeCase{4096, 4096, true}, SizeCase{0, 480, false},
                      SizeCase{640, 0, false}, SizeCase{-640, 480, false}, SizeCase{640, -480, false},
                      SizeCase{16385, 1, false}, SizeCase{4097, 4096, false},
                      SizeCase{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), false}));

TEST(WorkingImages, HavePackedRowsForAnyWidth) {
  const WorkingImages images = makeWorkingImages(641, 3);
  for (const cv::Mat* m : {&images.resized, &images.grey, &images.threshold, &images.frameCopy}) {
    EXPECT_TRUE(m->isContinuous());
    EXPECT_EQ(m->cols, 641);
    EXPECT_EQ(m->rows, 3);
  }
  EXPECT_EQ(images.resized.type(), CV_8UC3);
  EXPECT_EQ(images.grey.type(), CV_8UC1);
  // A row of 641 colour pixels is 1923 bytes, not a multiple of four, so padding added to align
  // rows would show here.
  EXPECT_EQ(images.resized.step[0], 641u * 3u);
  EXPECT_EQ(images.grey.step[0], 641u);
  // The view shows a clear image until the first adaptive detection.
  EXPECT_EQ(cv::countNonZero(images.threshold), 0);
}

// ---- Adaptive preparation ----

// A colour frame with a dark square on a light ground and a gradient, so
// that the threshold has both values in it.
cv::Mat testFrame(int width, int height) {
  // Channels are red, green, blue. Red runs from 150 to 239 and green from 200 down to 151, so the
  // casts lose nothing. The square's grey is near 28 against more than 150 around it, which gives
  // edges a local mean can split. At 64 x 48 the square is 21 x 16 pixels from (16, 12).
  cv::Mat frame(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<std::uint8_t>(150 + x % 90), static_cast<std::uint8_t>(200 - y % 50), 180);
  cv::rectangle(frame, cv::Rect(width / 4, height / 4, width / 3, height / 3), cv::Scalar(20, 30, 40), cv::FILLED);
  return frame;
}

TEST(AdaptivePreparation, MatchesOpenCvStepByStep) {
  const cv::Mat frame = testFrame(333, 250);  // odd frame width: packed rows of 999 bytes
  // The working size differs from the frame's, so resizeFrame really scales here.
  WorkingImages images = makeWorkingImages(161, 120);
  resizeFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized);
  // The settings are block size, constant, method and inverted, in that order; method 0 is the
  // plain mean, as in the OpenCV call below.
  ASSERT_TRUE(thresholdAdaptive(images.resized, images.grey, images.threshold, {7, 5.0, 0, false}));

  cv::Mat resized, grey, threshold;
  cv::resize(frame, resized, cv::Size(161, 120), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, grey, cv::COLOR_RGB2GRAY);
  cv::adaptiveThreshold(grey, threshold, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 7, 5.0);
  // NORM_INF is the largest difference of a single value, so zero means the images are equal byte
  // for byte.
  EXPECT_EQ(cv::norm(images.resized, resized, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(images.threshold, threshold, cv::NORM_INF), 0.0);
  // Both values must occur: two images that were uniformly set or clear would agree without
  // testing the comparison.
  EXPECT_GT(cv::countNonZero(threshold), 0);
  EXPECT_LT(cv::countNonZero(threshold), 161 * 120);
}

class InvertedThreshold : public ::testing::TestWithParam<int> {};

TEST_P(InvertedThreshold, IsTheExactComplement) {
  const cv::Mat frame = testFrame(320, 240);
  WorkingImages images = makeWorkingImages(320, 240);
  resizeFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized);
  // The constant is whole on purpose. OpenCV rounds it up for the normal type and down for the
  // inverted one, so with 2.5 a pixel 2 below its mean would be set in both images and they would
  // not be complements.
  const AdaptiveSettings plain{11, 7.0, GetParam(), false};
  AdaptiveSettings inverted = plain;
  inverted.inverted = true;
  ASSERT_TRUE(thresholdAdaptive(images.resized, images.grey, images.threshold, plain));
  // A deep copy, because the next call writes its result into the same threshold image.
  const cv::Mat normal = images.threshold.clone();
  ASSERT_TRUE(thresholdAdaptive(images.resized, images.grey, images.threshold, inverted));
  cv::Mat sum;
  // The sum is taken in 16 bits: in 8 bits 255 + 255 would saturate to 255, and a pixel set in
  // both images would pass for a complement.
  cv::add(normal, images.threshold, sum, cv::noArray(), CV_16U);
  EXPECT_EQ(cv::countNonZero(sum != 255), 0) << "every pixel 0 in one and 255 in the other";
}

INSTANTIATE_TEST_SUITE_P(Methods, InvertedThreshold, ::testing::Values(0, 1));

struct RefusedSettings {
  int blockSize;
  int method;
};
void PrintTo(const RefusedSettings& c, std::ostream* os) { *os << "block " << c.blockSize << ", method " << c.method; }

class RefusedAdaptive : public ::testing::TestWithParam<RefusedSettings> {};

TEST_P(RefusedAdaptive, LeavesTheThresholdImageAlone) {
  const cv::Mat frame = testFrame(64, 48);
  WorkingImages images = makeWorkingImages(64, 48);
  resizeFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized);
  // 99 is neither of the values a threshold writes, so a single pixel touched before the refusal
  // would show.
  images.threshold.setTo(99);
  const RefusedSettings c = GetParam();
  EXPECT_FALSE(thresholdAdaptive(images.resized, images.grey, images.threshold, {c.blockSize, 5.0, c.method, false}));
  EXPECT_EQ(cv::countNonZero(images.threshold != 99), 0);
}

// Refused in turn are an even block, blocks too small or negative, and methods other than 0 and 1.
// For the large odd blocks, 100001 squared is about 10,000,200,001, well beyond an int.
INSTANTIATE_TEST_SUITE_P(Settings, RefusedAdaptive,
                         ::testing::Values(RefusedSettings{4, 0}, RefusedSettings{1, 0}, RefusedSettings{0, 1},
                                           RefusedSettings{-3, 0}, RefusedSettings{3, 2}, RefusedSettings{3, -1},
                                           // Odd, but its area wraps in OpenCV's int: wrong means.
                                           RefusedSettings{kMaxBlockSize + 2, 0}, RefusedSettings{100001, 0},
                                           RefusedSettings{std::numeric_limits<int>::max(), 1}));

struct FarConstant {
  double constant;
  bool inverted;
  // Either 3072, the whole picture, or 0.
  int setPixels;  // of 64 x 48
};
void PrintTo(const FarConstant& c, std::ostream* os) {
  *os << "constant " << c.constant << (c.inverted ? ", inverted" : "");
}

class FarAdaptiveConstant : public ::testing::TestWithParam<FarConstant> {};

// A pixel is set when its grey value is above the mean minus the constant:
// far beyond the byte range that holds for every pixel or for none.
TEST_P(FarAdaptiveConstant, SetsEveryPixelOrNone) {
  const cv::Mat frame = testFrame(64, 48);
  WorkingImages images = makeWorkingImages(64, 48);
  resizeFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized);
  const FarConstant c = GetParam();
  for (const int method : {0, 1}) {
    // The same images serve both methods, each call overwriting the result of the one before.
    ASSERT_TRUE(thresholdAdaptive(images.resized, images.grey, images.threshold, {5, c.constant, method, c.inverted}));
    EXPECT_EQ(cv::countNonZero(images.threshold), c.setPixels) << "method " << method;
  }
}

// Too large for an int, as infinity is, so the constant cannot simply be converted to one before
// it is compared.
constexpr double kHuge = 1e10;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A mean lies between 0 and 255. With constant 300 the limit is at most -45, below any grey value,
// so the picture is set; with -300 it is at least 300, which no grey value exceeds, so only the
// inverted type sets pixels.
INSTANTIATE_TEST_SUITE_P(Constants, FarAdaptiveConstant,
                         ::testing::Values(FarConstant{kHuge, false, 64 * 48}, FarConstant{kHuge, true, 0},
                                           FarConstant{-kHuge, false, 0}, FarConstant{-kHuge, true, 64 * 48},
                                           FarConstant{kInfinity, false, 64 * 48},
                                           FarConstant{-kInfinity, true, 64 * 48}, FarConstant{300.0, false, 64 * 48},
                                           FarConstant{-300.0, true, 64 * 48}));

TEST(AdaptivePreparation, RefusesAConstantThatIsNotANumber) {
  const cv::Mat frame = testFrame(64, 48);
  WorkingImages images = makeWorkingImages(64, 48);
  resizeFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized);
  images.threshold.setTo(99);
  // NaN has no place on either side of a comparison, so unlike an infinite constant it is refused,
  // and the image keeps its 99s.
  EXPECT_FALSE(thresholdAdaptive(images.resized, images.grey, images.threshold, {5, std::nan(""), 0, false}));
  EXPECT_EQ(cv::countNonZero(images.threshold != 99), 0);
}

TEST(AdaptivePreparation, ServesBlocksLargerThanTheImage) {
  const cv::Mat frame = testFrame(64, 48);
  WorkingImages images = makeWorkingImages(64, 48);
  resizeFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized);
  // Only acceptance is asked here; the pixels of such blocks are compared with OpenCV's in
  // ThresholdAsOpenCv.
  EXPECT_TRUE(thresholdAdaptive(images.resized, images.grey, images.threshold, {201, 5.0, 0, false}));
}

// ---- Adaptive threshold against OpenCV ----

// A frame of camera-like noise over a dark square and a gradient: its
// block sums take all kinds of values, near every rounding boundary.
cv::Mat noisyFrame(int width, int height) {
  cv::Mat frame = testFrame(width, height);
  cv::Mat noise(frame.size(), frame.type());
  // Seeded from the size, so a given size yields the same frame on each run and a failure can be
  // repeated.
  cv::RNG random(width * 7919 + height);
  // The noise image is unsigned, so negative draws are clipped to 0: about half of the values stay
  // as they were and the others get brighter. The sum below saturates at 255.
  random.fill(noise, cv::RNG::NORMAL, 0.0, 25.0);
  cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
  return frame;
}

// The preparation as OpenCV alone makes it: scale, cvtColor,
// adaptiveThreshold.
cv::Mat openCvThreshold(const cv::Mat& frame, cv::Size working, const AdaptiveSettings& s) {
  cv::Mat resized, grey, threshold;
  cv::resize(frame, resized, working, 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(resized, grey, cv::COLOR_RGB2GRAY);
  // The method number goes to OpenCV unchanged, so 0 and 1 must mean its mean and Gaussian methods
  // in the settings too.
  cv::adaptiveThreshold(grey, threshold, 255.0, s.method, s.inverted ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY,
                        s.blockSize, s.constant);
  return threshold;
}

struct ThresholdCase {
  int frameWidth, frameHeight;  // scaled to the working size when they differ
  int width, height;
  int blockSize;
};
void PrintTo(const ThresholdCase& c, std::ostream* os) {
  *os << c.frameWidth << "x" << c.frameHeight << " at " << c.width << "x" << c.height << ", block " << c.blockSize;
}

class ThresholdAsOpenCv : public ::testing::TestWithParam<ThresholdCase> {};

// The plug-in's preparation (working images made once, then grey from the
// frame and the threshold) gives OpenCV's image bit for bit, for both
// methods, both types, constants whose rounding up and down differ, and any
// number of OpenCV threads.
TEST_P(ThresholdAsOpenCv, ForEveryMethodTypeConstantAndThreadCount) {
  const ThresholdCase c = GetParam();
  const cv::Mat frame = noisyFrame(c.frameWidth, c.frameHeight);
  WorkingImages images = makeWorkingImages(c.width, c.height);
  // The thread count is global to the process, so it is kept here and put back after the loops for
  // the tests that follow.
  const int defaultThreads = cv::getNumThreads();
  // Four thread counts, two methods, two types and five constants make 80 comparisons for each
  // case.
  for (const int threads : {1, 2, 3, defaultThreads}) {
    cv::setNumThreads(threads);
    for (const int method : {0, 1}) {
      for (const bool inverted : {false, true}) {
        // The halves separate the two roundings: 2.5 becomes 3 for the normal type and 2 for the
        // inverted one, -3.5 becomes -3 and -4. 255 puts the limit at the end of the byte range.
        for (const double constant : {7.0, -3.5, 2.5, 0.0, 255.0}) {
          const AdaptiveSettings settings{c.blockSize, constant, method, inverted};
          SCOPED_TRACE(testing::Message() << threads << " threads, method " << method << (inverted ? ", inverted" : "")
                                          << ", constant " << constant);
          // The images are reused through the loops, so the previous result is wiped; a pixel that
          // this pass fails to write cannot pass for a right one.
          images.threshold.setTo(99);
          greyFromFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized, images.grey);
          // Uses the working images' own AdaptiveThreshold, whose scratch was made for this size,
          // instead of the free function the earlier tests call.
          ASSERT_TRUE(images.adaptive.apply(images.grey, images.threshold, settings));
          const cv::Mat expected = openCvThreshold(frame, {c.width, c.height}, settings);
          ASSERT_EQ(cv::norm(images.threshold, expected, cv::NORM_INF), 0.0)
              << cv::countNonZero(images.threshold != expected) << " pixels differ";
        }
      }
    }
  }
  cv::setNumThreads(defaultThreads);
}

// On the block sizes: 15 x 15 is 225 and fits the 256 limit of the 16-bit sums, 17 x 17 is 289 and
// does not.
INSTANTIATE_TEST_SUITE_P(Cases, ThresholdAsOpenCv,
                         ::testing::Values(
                             // The working size of a host, with the usual block and the largest
                             // whose sums the threshold compares itself, and the first beyond.
                             ThresholdCase{640, 480, 640, 480, 71}, ThresholdCase{640, 480, 640, 480, kExactBlockLimit},
                             ThresholdCase{640, 480, 640, 480, kExactBlockLimit + 2},
                             // Blocks around OpenCV's 16-bit sums (area up to 256).
                             ThresholdCase{161, 120, 161, 120, 3}, ThresholdCase{161, 120, 161, 120, 15},
                             ThresholdCase{161, 120, 161, 120, 17},
                             // A scaled frame; odd widths that leave a remainder after eight pixels.
                             ThresholdCase{333, 250, 161, 120, 35}, ThresholdCase{99, 301, 99, 301, 9},
                             // Blocks far larger than the image: the border replicates.
                             ThresholdCase{7, 5, 7, 5, 101}, ThresholdCase{1, 1, 1, 1, 3},
                             ThresholdCase{13, 64, 13, 64, 201},
                             // Sizes that run on several stripes with 2 or 3 threads (1280 x 720
                             // scaled from a larger frame).
                             ThresholdCase{1920, 1080, 1920, 1080, 71}, ThresholdCase{2560, 1440, 1280, 720, 35}));

struct StripeCase {
  int width, height;
  int threads;  // OpenCV's
  // The number of stripes expected, where 1 means that the pass stays on the calling thread.
  int stripes;
};
void PrintTo(const StripeCase& c, std::ostream* os) { *os << c.width << " x " << c.height << ", " << c.threads; }

class WorkStripes : public ::testing::TestWithParam<StripeCase> {};

// A pass uses the pool only when the picture has 550,000 pixels for each
// worker it wakes, and then one stripe per thread, at most one per 32 rows
// (and 16).
TEST_P(WorkStripes, FollowThePicturesSizeAndThePool) {
  const StripeCase c = GetParam();
  const int defaultThreads = cv::getNumThreads();
  cv::setNumThreads(c.threads);
  // OpenCV may grant fewer threads than asked for, so the count is read back. The default is
  // restored before the skip below, which leaves the test at once.
  const int threads = cv::getNumThreads();
  cv::setNumThreads(defaultThreads);
  if (threads != c.threads) {
    GTEST_SKIP() << "this OpenCV has no pool of " << c.threads << " threads (it runs " << threads << ")";
  }
  cv::setNumThreads(c.threads);
  EXPECT_EQ(stripesFor(c.width, c.height), c.stripes);
  cv::setNumThreads(defaultThreads);
}

// The calling thread works too, so n threads wake n - 1 workers. 1920 x 1080 is 2,073,600 pixels:
// 4 threads need 3 x 550,000 = 1,650,000 and get 4 stripes, 5 need 2,200,000 and get 1, not a
// smaller share of the pool. 640 x 480 has 307,200, too few for one worker. 16384 x 96 allows
// three stripes by its rows but has only two threads.
INSTANTIATE_TEST_SUITE_P(Sizes, WorkStripes,
                         ::testing::Values(StripeCase{640, 480, 1, 1}, StripeCase{640, 480, 2, 1},
                                           StripeCase{1280, 720, 2, 2}, StripeCase{1920, 1080, 4, 4},
                                           StripeCase{1920, 1080, 5, 1}, StripeCase{3840, 2160, 15, 15},
                                           StripeCase{16384, 96, 2, 2}, StripeCase{0, 480, 2, 1}));

TEST(WorkStripes, AreAtLeast32RowsAndAtMost16) {
  // Whole stripes of 32 rows are counted: 63 rows give 1 and 64 give 2. One row still gets a
  // stripe, and 2160 rows, enough for 67, are held at 16.
  for (const auto& [height, stripes] : {std::pair{1, 1}, std::pair{63, 1}, std::pair{64, 2}, std::pair{480, 15},
                                        std::pair{512, 16}, std::pair{2160, 16}}) {
    EXPECT_EQ(maxStripesFor(height), stripes) << height << " rows";
  }
}

TEST(AdaptiveThreshold, RefusesImagesOfAnotherSize) {
  // The size here is width then height, while the images below are made as rows then columns: both
  // are 64 wide and 48 high.
  AdaptiveThreshold adaptive(64, 48);
  cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(100)), threshold(48, 64, CV_8UC1, cv::Scalar(99));
  cv::Mat smallGrey(47, 64, CV_8UC1, cv::Scalar(100)), colour(48, 64, CV_8UC3);
  const AdaptiveSettings settings{5, 5.0, 0, false};
  // Each refused call has one thing wrong: a grey image one row short, one with three channels, a
  // threshold image one column short, then an object made without a size.
  EXPECT_FALSE(adaptive.apply(smallGrey, threshold, settings));
  EXPECT_FALSE(adaptive.apply(colour, threshold, settings));
  cv::Mat smallThreshold(48, 63, CV_8UC1, cv::Scalar(99));
  EXPECT_FALSE(adaptive.apply(grey, smallThreshold, settings));
  EXPECT_FALSE(AdaptiveThreshold().apply(grey, threshold, settings)) << "no scratch made";
  EXPECT_EQ(cv::countNonZero(threshold != 99), 0);
  // The same settings pass with matching images, so the refusals above came from the images and
  // the scratch, not from the settings.
  EXPECT_TRUE(adaptive.apply(grey, threshold, settings));
}

TEST(AdaptivePreparation, GreyFromAFrameOfTheWorkingSizeIsCvtColorsAndLeavesTheScaledImage) {
  // Frame and working size are equal, so there is nothing to scale and the grey can be read
  // straight from the frame.
  const cv::Mat frame = noisyFrame(65, 31);
  WorkingImages images = makeWorkingImages(65, 31);
  images.resized.setTo(7);
  greyFromFrame(frame.ptr<std::uint8_t>(), frame.cols, frame.rows, images.resized, images.grey);
  cv::Mat expected;
  cv::cvtColor(frame, expected, cv::COLOR_RGB2GRAY);
  EXPECT_EQ(cv::norm(images.grey, expected, cv::NORM_INF), 0.0);
  // reshape(1) views the three channels as one wide single-channel image, because countNonZero
  // takes one channel only.
  EXPECT_EQ(cv::countNonZero(images.resized.reshape(1) != 7), 0) << "no copy made";
}

// ---- Result selection and layout ----

markers::MarkerInfo marker(int id, double cf, double x) {
  // The numbers are spread out from x so that a mixed-up field or corner shows. With x = 100 the
  // centre is (100, 100.5), corner 0 is (101, 102) and corner 3 is (131, 132).
  markers::MarkerInfo m;
  m.id = id;
  m.cf = cf;
  m.dir = 0;
  m.area = 1000;
  m.pos[0] = x;
  m.pos[1] = x + 0.5;
  for (int c = 0; c < 4; ++c) {
    m.vertex[c][0] = x + 10 * c + 1;
    m.vertex[c][1] = x + 10 * c + 2;
  }
  return m;
}

// A stand-in estimator: translation (marker's x, -1, width), identity
// rotation, so that each result shows which marker it came from.
bool translationOfMarker(const markers::MarkerInfo& m, double width, double t[3][4]) {
  // The rows of a marker-to-camera transform, with the translation in the last column.
  const double r[3][4] = {{1, 0, 0, m.pos[0]}, {0, 1, 0, -1}, {0, 0, 1, width}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = r[i][j];
  return true;
}

// The stages' view of the host's arrays.
ResultArrays arraysOf(HostResultArrays& host) {
  // These are pointers into the host's arrays, so the host object must outlive the view.
  return {host.confidences.data(), host.positions.data(), host.rotations.data(), host.centres.data(),
          host.corners.data()};
}

struct SelectionCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  int patternId;
  double minConfidence;
  int maxResults;
  std::vector<double> selectedXs;  // the markers expected, by their x
};
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class ResultSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ResultSelection, PicksInListOrder) {
  // Pattern 0 occurs four times, once with a confidence that is not a number, which no minimum
  // lets through. Its confidences are not in falling order, so picking by rank would give another
  // result than picking by position.
  const std::vector<markers::MarkerInfo> list = {
      marker(0, 0.9, 100),  marker(1, 0.95, 200),         marker(0, 0.6, 300), marker(-1, 0.7, 400),
      marker(0, 0.75, 500), marker(0, std::nan(""), 600), marker(2, 0.8, 700)};
  const SelectionCase& c = GetParam();
  // Eight slots are more than any case fills, so slot n below exists and can be checked for stray
  // writes.
  HostResultArrays host(8);
  const int n =
      writeDetectionResults(list.data(), static_cast<int>(list.size()),
                            {c.patternId, c.minConfidence, c.maxResults, 80.0}, translationOfMarker, arraysOf(host));
  // Fatal on a mismatch, since the loop indexes selectedXs by n.
  ASSERT_EQ(n, static_cast<int>(c.selectedXs.size()));
  for (int k = 0; k < n; ++k) {
    EXPECT_FLOAT_EQ(host.positions[3 * k], static_cast<float>(-1.5 * c.selectedXs[k])) << k;
    EXPECT_FLOAT_EQ(host.centres[2 * k], static_cast<float>(c.selectedXs[k])) << k;
  }
  // Nothing beyond the results written.
  EXPECT_EQ(host.confidences[n], kUntouchedConfidence);
  EXPECT_EQ(host.corners[8 * n], kUntouched);
  EXPECT_EQ(host.rotations[4 * n], kUntouched);
}

// The minimum is exclusive: 0.75 rejects the marker at exactly 0.75 and leaves only the one at
// 0.9. FirstTwoOnly takes 0.9 and 0.6 though 0.75 comes later, because the list's order decides.
// Pattern -1 selects the squares without a match, and a maximum of zero or less selects nothing.
INSTANTIATE_TEST_SUITE_P(Queries, ResultSelection,
                         ::testing::Values(SelectionCase{"AllOfPattern0", 0, 0.5, 8, {100, 300, 500}},
                                           SelectionCase{"FirstTwoOnly", 0, 0.5, 2, {100, 300}},
                                           SelectionCase{"EqualConfidenceIsNotAbove", 0, 0.75, 8, {100}},
                                           SelectionCase{"UnmatchedSquares", -1, 0.5, 8, {400}},
                                           SelectionCase{"NoneAboveMinimum", 1, 0.95, 8, {}},
                                           SelectionCase{"MissingPattern", 7, 0.0, 8, {}},
                                           SelectionCase{"NoRoom", 0, 0.0, 0, {}},
                                           SelectionCase{"NegativeRoom", 0, 0.0, -3, {}},
                                           SelectionCase{"NaNMinimumSelectsNothing", 0, std::nan(""), 8, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResultLayout, WritesEachResultInItsOwnSlots) {
  const std::vector<markers::MarkerInfo> list = {marker(3, 0.9, 100), marker(3, 0.8, 200)};
  HostResultArrays host(3);
  ASSERT_EQ(writeDetectionResults(list.data(), 2, {3, 0.5, 3, 40.0}, translationOfMarker, arraysOf(host)), 2);
  for (int k = 0; k < 2; ++k) {
    const markers::MarkerInfo& m = list[k];
    // Compared exactly, since the confidence arrives as a double; the other values are narrowed to
    // float.
    EXPECT_EQ(host.confidences[k], m.cf);
    // The host's pose scales x and y by -1.5 and keeps z: the translation (100, -1, 40) becomes
    // (-150, 1.5, 40).
    EXPECT_FLOAT_EQ(host.positions[3 * k + 0], static_cast<float>(-1.5 * m.pos[0]));
    EXPECT_FLOAT_EQ(host.positions[3 * k + 1], 1.5f);
    EXPECT_FLOAT_EQ(host.positions[3 * k + 2], 40.0f);
    // A quaternion with its scalar part last, so no rotation is 0, 0, 0, 1.
    const float identity[4] = {0, 0, 0, 1};
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(host.rotations[4 * k + j], identity[j]);
    EXPECT_FLOAT_EQ(host.centres[2 * k], static_cast<float>(m.pos[0]));
    EXPECT_FLOAT_EQ(host.centres[2 * k + 1], static_cast<float>(m.pos[1]));
    for (int c = 0; c < 4; ++c) {
      // Eight numbers a result, x before y. Corner 2 of the second result lies at 12 and 13 and
      // holds 221 and 222.
      EXPECT_FLOAT_EQ(host.corners[8 * k + 2 * c], static_cast<float>(m.vertex[c][0]));
      EXPECT_FLOAT_EQ(host.corners[8 * k + 2 * c + 1], static_cast<float>(m.vertex[c][1]));
    }
  }
  // Index 6 is 3 x 2 and index 16 is 8 x 2, the first numbers of the unused third slot.
  EXPECT_EQ(host.positions[6], kUntouched);
  EXPECT_EQ(host.corners[16], kUntouched);
}

TEST(ResultLayout, AMarkerWithoutPoseIsCountedAtTheOriginUnrotated) {
  const std::vector<markers::MarkerInfo> list = {marker(0, 0.9, 100), marker(0, 0.8, 200)};
  HostResultArrays host(2);
  // The first marker has no pose; the second has one.
  const auto failFirst = [](const markers::MarkerInfo& m, double width, double t[3][4]) {
    return m.pos[0] != 100 && translationOfMarker(m, width, t);
  };
  // A failed pose does not drop the marker: its confidence, centre and corners are still reported,
  // and the second marker keeps slot 1.
  ASSERT_EQ(writeDetectionResults(list.data(), 2, {0, 0.5, 2, 80.0}, failFirst, arraysOf(host)), 2);
  const float origin[3] = {0, 0, 0};
  const float unrotated[4] = {0, 0, 0, 1};
  for (int j = 0; j < 3; ++j) EXPECT_EQ(host.positions[j], origin[j]);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(host.rotations[j], unrotated[j]);
  EXPECT_EQ(host.confidences[0], 0.9);
  EXPECT_FLOAT_EQ(host.centres[0], 100.0f);
  EXPECT_FLOAT_EQ(host.corners[0], 101.0f);
  EXPECT_FLOAT_EQ(host.positions[3], -300.0f);
}

// A marker any of whose numbers is not finite as a float is no result; the
// markers after it take its slots.
TEST(ResultLayout, AMarkerPlacedBeyondAFloatIsLeftOut) {
  // Finite as a double but far above the largest float, about 3.4e38, so a test for finiteness
  // before narrowing would let it through.
  const double huge = 1e300;
  const struct {
    const char* name;
    // A plain function pointer, which lambdas that capture nothing convert to.
    void (*spoil)(markers::MarkerInfo&);
    bool posedAtInfinity;
  } cases[] = {
      {"CentreBeyondAFloat", [](markers::MarkerInfo& m) { m.pos[1] = 1e300; }, false},
      {"RefinedCentreNotANumber",
       [](markers::MarkerInfo& m) {
         // The centre in pos stays finite, so the marker is dropped only if the refined centre is
         // the one that counts.
         m.placement.refined = true;
         m.placement.centre[0] = std::nan("");
       },
       false},
      {"CornerInfinite", [](markers::MarkerInfo& m) { m.vertex[2][0] = -std::numeric_limits<double>::infinity(); },
       false},
      {"PoseBeyondAFloat", [](markers::MarkerInfo&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<markers::MarkerInfo> list = {marker(0, 0.9, 100), marker(0, 0.8, 200)};
    c.spoil(list[0]);
    const auto estimate = [&](const markers::MarkerInfo& m, double width, double t[3][4]) {
      const bool ok = translationOfMarker(m, width, t);
      // The estimator still reports success here, so the numbers of the pose have to be checked as
      // well as its return value.
      if (c.posedAtInfinity && m.pos[0] == 100) t[2][3] = huge;
      return ok;
    };
    HostResultArrays host(2);
    ASSERT_EQ(writeDetectionResults(list.data(), 2, {0, 0.5, 2, 80.0}, estimate, arraysOf(host)), 1);
    // The second marker has moved into slot 0, and slot 1 must show no trace of the one left out.
    EXPECT_EQ(host.confidences[0], 0.8);
    EXPECT_FLOAT_EQ(host.centres[0], 200.0f);
    EXPECT_EQ(host.confidences[1], kUntouchedConfidence);
    EXPECT_EQ(host.positions[3], kUntouched);
  }
}

// ---- Threshold view ----

struct ViewCase {
  const char* name;
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
  // One value a pixel, compared with red, green and blue alike.
  std::vector<float> expected;  // red of each output pixel
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

class ThresholdView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ThresholdView, IsTurnedByHalfATurn) {
  const ViewCase& c = GetParam();
  // Wraps the bytes without copying them. The constructor wants a non-const pointer, hence the
  // cast, and the parameter outlives the image.
  cv::Mat threshold(c.height, c.width, CV_8UC1, const_cast<std::uint8_t*>(c.bytes.data()));
  std::vector<float> colours(4 * c.bytes.size() + 4, kUntouched);  // one pixel of slack after
  drawThresholdView(threshold, colours.data());
  for (std::size_t p = 0; p < c.expected.size(); ++p) {
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(colours[4 * p + ch], c.expected[p]) << p << "/" << ch;
    // The fourth float of each pixel is the host's own and keeps its value.
    EXPECT_EQ(colours[4 * p + 3], kUntouched) << "alpha of " << p;
  }
  for (std::size_t i = 4 * c.bytes.size(); i < colours.size(); ++i) EXPECT_EQ(colours[i], kUntouched);
}

// Turning by half a turn reverses rows and columns together, so byte i of n lands at pixel n - 1 -
// i. In the 4 x 2 case byte 0 lands at pixel 7; a mirror in one direction only would put it at 3
// or 4. The last case shows that 1 and 128 count as set just as 255 does.
INSTANTIATE_TEST_SUITE_P(
    Images, ThresholdView,
    ::testing::Values(
        ViewCase{"Symmetric4x1", 4, 1, {255, 0, 0, 255}, {kSet, kClear, kClear, kSet}},
        ViewCase{"FirstByteLast4x1", 4, 1, {255, 0, 0, 0}, {kClear, kClear, kClear, kSet}},
        ViewCase{"FirstRowLast4x2",
                 4,
                 2,
                 {255, 0, 0, 0, 0, 0, 0, 0},
                 {kClear, kClear, kClear, kClear, kClear, kClear, kClear, kSet}},
        ViewCase{"AnyNonZeroIsSet3x2", 3, 2, {1, 0, 0, 0, 0, 128}, {kSet, kClear, kClear, kClear, kClear, kSet}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
