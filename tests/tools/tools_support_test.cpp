// The tools' library pieces: marker pictures and their read-back, raw
// pattern values, the poses a host receives turned back into transforms,
// corner pairing and option parsing.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "markers/pose.h"
#include "markers/tracker.h"
#include "tests/tools/run_program.h"
#include "tools/cli/options.h"
#include "tools/evaluation/pose_errors.h"
#include "tools/printing/marker_image.h"
#include "tools/printing/pattern_io.h"
#include "tracking/host_pose.h"

namespace {

// Exercises the tools' library functions in process, mostly by sending generated data through one
// function and back through its counterpart, or by comparing a result with geometry known in
// advance. Marker cells are drawn into pictures and read back, written to pattern files and
// reloaded, while poses go out in the host's convention and return. Random cells come from fixed
// seeds, so a failure repeats, and are compared exactly where no resampling takes place. Resized
// or warped pictures use cells without symmetry and a correlation score instead. The later tests
// feed small literal inputs to corner matching and option parsing.
cv::Mat randomCells(int type, unsigned seed) {
  cv::Mat cells(16, 16, type);
  cv::RNG rng(seed);
  rng.fill(cells, cv::RNG::UNIFORM, 0, 256);
  return cells;
}

TEST(MarkerPicture, ReadsBackTheSameCellsAtEverySizeAndMargin) {
  struct Case {
    int side;
    int margin;
    int type;
  };
  // The pattern fills the middle half of the side, so 16 cells need a side that is a multiple of
  // 32: 32 gives one pixel per cell, 96 gives three. With whole pixels per cell the read-back can
  // be exact.
  for (const Case c : {Case{32, 0, CV_8UC1}, Case{64, 10, CV_8UC1}, Case{320, 80, CV_8UC1}, Case{512, 3, CV_8UC3},
                       Case{96, 0, CV_8UC3}}) {
    SCOPED_TRACE(testing::Message() << "side " << c.side << " margin " << c.margin);
    const cv::Mat cells = randomCells(c.type, static_cast<unsigned>(c.side));
    const cv::Mat marker = tools::drawMarker(cells, c.side, c.margin);
    ASSERT_EQ(marker.cols, c.side + 2 * c.margin);
    // The black square is where it should be, with its quarter border.
    EXPECT_EQ(cv::countNonZero(marker(cv::Rect(c.margin, c.margin, c.side, c.side / 4)).reshape(1)), 0);
    cv::Mat back;
    std::string error;
    ASSERT_TRUE(tools::cellsFromPicture(marker, tools::PictureKind::kMarker, c.type == CV_8UC3, back, error)) << error;
    EXPECT_EQ(cv::norm(back, cells, cv::NORM_INF), 0.0);
  }
}

TEST(MarkerPicture, ReadsTheInnerPatternAndAveragesCells) {
  const cv::Mat cells = randomCells(CV_8UC1, 7);
  cv::Mat big;
  // Each cell becomes a uniform block of 10 x 10 pixels, since nearest-neighbour scaling mixes no
  // values; averaging a block therefore returns the cell's value exactly.
  cv::resize(cells, big, cv::Size(160, 160), 0, 0, cv::INTER_NEAREST);
  cv::Mat back;
  std::string error;
  ASSERT_TRUE(tools::cellsFromPicture(big, tools::PictureKind::kInner, false, back, error)) << error;
  EXPECT_EQ(cv::norm(back, cells, cv::NORM_INF), 0.0);
}

// Normalised correlation of two cell images as the tracker scores a match.
double cellCorrelation(const cv::Mat& a, const cv::Mat& b) {
  // Floating point is needed because removing the mean leaves negative values, which 8-bit cells
  // would clamp to 0.
  cv::Mat fa;
  cv::Mat fb;
  a.convertTo(fa, CV_64F);
  b.convertTo(fb, CV_64F);
  fa -= cv::mean(fa);
  fb -= cv::mean(fb);
  // Removing the means cancels a brightness offset and this division cancels contrast, leaving 1
  // for the same pattern and -1 for its inverse. Uniform cells would make it 0 / 0, so pass cells
  // that vary.
  return fa.dot(fb) / std::sqrt(fa.dot(fa) * fb.dot(fb));
}

// 16 x 16 grey cells that look different in each turn: a bar along the
// top, one down the left side and a square towards the bottom right.
cv::Mat asymmetricCells() {
  cv::Mat cells(16, 16, CV_8UC1, cv::Scalar(255));
  cells(cv::Rect(1, 1, 9, 2)).setTo(0);
  cells(cv::Rect(1, 1, 2, 13)).setTo(0);
  cells(cv::Rect(9, 9, 4, 4)).setTo(0);
  return cells;
}

// A picture that is not a whole number of pixels per cell (a scan, a resized
// screenshot) still gives cells the tracker takes for the same pattern.
TEST(MarkerPicture, ReadsResizedPicturesCloseToTheOriginal) {
  const cv::Mat cells = asymmetricCells();
  // The whole picture is 512 + 2 * 128 = 768 pixels wide with 16 pixels per cell. Resized to 487 a
  // cell covers about 10.1 pixels, and at 150 only about 3.1, so cell edges fall inside pixels.
  const cv::Mat marker = tools::drawMarker(cells, 512, 128);
  for (const int side : {487, 301, 150}) {
    SCOPED_TRACE(side);
    cv::Mat resized;
    cv::resize(marker, resized, cv::Size(side, side), 0, 0, cv::INTER_AREA);
    cv::Mat back;
    std::string error;
    ASSERT_TRUE(tools::cellsFromPicture(resized, tools::PictureKind::kMarker, false, back, error)) << error;
    EXPECT_GT(cellCorrelation(back, cells), 0.9);
  }
}

// A photograph: the marker turned, tilted and shrunk on a grey ground with a
// dark speck beside it. The cells come back in the marker's own orientation.
TEST(MarkerPicture, StraightensAPhotographedMarker) {
  const cv::Mat cells = asymmetricCells();
  const cv::Mat marker = tools::drawMarker(cells, 512, 0);
  const cv::Point2f from[4] = {{0, 0}, {512, 0}, {512, 512}, {0, 512}};
  // Corners are listed in the same order as in `from`, clockwise from the top left, so the warp
  // tilts the marker without mirroring it or moving its top to another side.
  const cv::Point2f to[4] = {{180, 90}, {520, 130}, {500, 470}, {150, 420}};
  cv::Mat photo;
  cv::warpPerspective(marker, photo, cv::getPerspectiveTransform(from, to), cv::Size(700, 560), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar(200));
  // The speck lies clear of the marker, whose rightmost corner is at x = 520, and gives the search
  // a second dark shape to pass over.
  cv::circle(photo, cv::Point(620, 60), 12, cv::Scalar(20), cv::FILLED);
  cv::Mat back;
  std::string error;
  ASSERT_TRUE(tools::cellsFromPicture(photo, tools::PictureKind::kMarker, false, back, error)) << error;
  EXPECT_GT(cellCorrelation(back, cells), 0.9);
  cv::Mat turned;
  cv::rotate(cells, turned, cv::ROTATE_90_CLOCKWISE);
  // The high score above proves the orientation only if a wrong turn scores low, which this checks
  // for a quarter turn.
  EXPECT_LT(cellCorrelation(back, turned), 0.5);
}

TEST(MarkerPicture, RefusesPicturesWithoutAMarker) {
  std::string error;
  cv::Mat cells;
  const cv::Mat white(200, 200, CV_8UC1, cv::Scalar(255));
  EXPECT_FALSE(tools::cellsFromPicture(white, tools::PictureKind::kMarker, false, cells, error));
  EXPECT_NE(error.find("no black marker square"), std::string::npos) << error;

  // A thin black frame is no marker border.
  cv::Mat frame(200, 200, CV_8UC1, cv::Scalar(255));
  // The line is 3 pixels thick, where a marker 160 pixels wide has a border of a quarter, 40
  // pixels.
  cv::rectangle(frame, cv::Rect(20, 20, 160, 160), cv::Scalar(0), 3);
  EXPECT_FALSE(tools::cellsFromPicture(frame, tools::PictureKind::kMarker, false, cells, error));
  EXPECT_NE(error.find("border"), std::string::npos) << error;

  cv::Mat wide(200, 300, CV_8UC1, cv::Scalar(255));
  // A solid block 280 by 100 pixels is dark enough to be found, but its sides differ too much for
  // a marker.
  wide(cv::Rect(10, 10, 280, 100)).setTo(0);
  EXPECT_FALSE(tools::cellsFromPicture(wide, tools::PictureKind::kMarker, false, cells, error));
  EXPECT_NE(error.find("not square"), std::string::npos) << error;

  // Eight pixels a side cannot supply 16 cells; the empty picture after it must be refused as
  // well, not crash.
  EXPECT_FALSE(
      tools::cellsFromPicture(cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)), tools::PictureKind::kInner, false, cells, error));
  EXPECT_FALSE(tools::cellsFromPicture(cv::Mat(), tools::PictureKind::kInner, false, cells, error));
}

// Refusal is an empty picture, with no error text. A side of 100 leaves 50 pixels for 16 cells, a
// side of 16 leaves 8; the other two calls have a negative margin and a grid that is not 16 x 16.
TEST(MarkerPicture, RefusesSidesThatAreNotWholeCells) {
  const cv::Mat cells = randomCells(CV_8UC1, 3);
  EXPECT_TRUE(tools::drawMarker(cells, 100, 0).empty());
  EXPECT_TRUE(tools::drawMarker(cells, 16, 0).empty());
  EXPECT_TRUE(tools::drawMarker(cells, 64, -1).empty());
  EXPECT_TRUE(tools::drawMarker(cv::Mat(8, 8, CV_8UC1), 64, 0).empty());
}

class PatternFileTest : public tools_test::FolderTest {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is handed to a reader.
    std::ofstream(path) << text;
    return path.string();
  }
};

TEST_F(PatternFileTest, WrittenCellsReadBackAsFourTurns) {
  for (const int type : {CV_8UC1, CV_8UC3}) {
    const cv::Mat cells = randomCells(type, 11);
    const std::string path = (dir / "p.patt").string();
    std::string error;
    ASSERT_TRUE(tools::writePatternFromCells(path, cells, error)) << error;
    tools::Orientations values{};
    ASSERT_TRUE(tools::readPatternValues(path, values, error)) << error;
    EXPECT_TRUE(tools::areTurnsOfOneAnother(values));
    // Entry 0 holds the cells as they were written, and the other entries are its turns. The image
    // must also come back with the channel count that went in, or the comparison below would not
    // be possible.
    const cv::Mat back = tools::orientationImage(values[0]);
    ASSERT_EQ(back.type(), type);
    EXPECT_EQ(cv::norm(back, cells, cv::NORM_INF), 0.0);
    // The file is what the tracker reads.
    markers::Tracker tracker;
    EXPECT_EQ(tracker.loadPattern(path), 0);
  }
}

TEST(PatternCorrelation, ScoresEqualInverseAndUniformPatterns) {
  markers::PatternGrid pattern{};
  markers::PatternGrid inverse{};
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // 37 is odd, so 256 successive entries take every byte value once, which gives the pattern
    // plenty of variation to correlate.
    pattern[i] = static_cast<std::uint8_t>((i * 37) % 256);
    inverse[i] = static_cast<std::uint8_t>(255 - pattern[i]);
  }
  markers::PatternGrid uniform{};
  uniform.fill(128);
  EXPECT_NEAR(tools::patternCorrelation(pattern, pattern), 1.0, 1e-12);
  EXPECT_NEAR(tools::patternCorrelation(pattern, inverse), -1.0, 1e-12);
  // A uniform pattern has no variation to normalise by. The score is then defined as exactly 1, in
  // either argument order, so 1 alone does not prove two patterns equal.
  EXPECT_EQ(tools::patternCorrelation(pattern, uniform), 1.0);
  EXPECT_EQ(tools::patternCorrelation(uniform, pattern), 1.0);
}

TEST_F(PatternFileTest, RefusesMalformedFiles) {
  std::string full;
  // 3072 values are four turns of 16 x 16 cells with three channels. The malformed cases put their
  // bad value in front of this complete set, so a shortage of numbers cannot be what refuses them.
  for (int i = 0; i < 3072; ++i) full += "128 ";
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"short", "1 2 3", "fewer than 3072"},
      {"word", "12 abc " + full, "not a whole number"},
      {"range", "10001 " + full, "beyond -10000..10000"},
      {"negative", "-10001 " + full, "beyond -10000..10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::Orientations values{};
    std::string error;
    EXPECT_FALSE(tools::readPatternValues(write(c.name, c.text), values, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  tools::Orientations values{};
  std::string error;
  EXPECT_FALSE(tools::readPatternValues((dir / "missing.patt").string(), values, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_TRUE(tools::readPatternValues(write("full", full), values, error)) << error;
}

// Angles are in radians, and roll about x is applied first, then pitch about y, then yaw about z.
// Only the left 3 x 3 block is written; a caller that needs a translation fills column 3 itself.
void rotation(double yaw, double pitch, double roll, double m[3][4]) {
  const cv::Matx33d rz(std::cos(yaw), -std::sin(yaw), 0, std::sin(yaw), std::cos(yaw), 0, 0, 0, 1);
  const cv::Matx33d ry(std::cos(pitch), 0, std::sin(pitch), 0, 1, 0, -std::sin(pitch), 0, std::cos(pitch));
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll));
  const cv::Matx33d r = rz * ry * rx;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = r(i, j);
  }
}

// What getDetectionResultsByID gives for a transform, turned back, is the transform.
TEST(HostPose, ExportedPoseTurnsBackIntoTheTransform) {
  const double angles[][3] = {{0, 0, 3.1}, {0.3, -0.4, 2.5}, {2.0, 0.7, -2.9}, {-1.2, 0.1, 0.2}};
  for (const auto& a : angles) {
    double m[3][4];
    rotation(a[0], a[1], a[2], m);
    m[0][3] = 20.0;
    m[1][3] = -35.5;
    m[2][3] = 612.0;
    double quat[4];
    double pos[3];
    if (markers::transformToQuatPos(m, quat, pos) != 0) continue;  // trace + 1 < 0: no quaternion
    // Builds the host's form of the pose by hand: x and y scaled by -1.5, z kept, and the
    // quaternion's third component negated. A pos[0] of 20 would go out as -30.
    // transformFromHostPose has to undo precisely these changes, so both must change together.
    const float position[3] = {static_cast<float>(-1.5 * pos[0]), static_cast<float>(-1.5 * pos[1]),
                               static_cast<float>(pos[2])};
    const float rotationOut[4] = {static_cast<float>(quat[0]), static_cast<float>(quat[1]),
                                  static_cast<float>(-quat[2]), static_cast<float>(quat[3])};
    double back[3][4];
    tobrel::tracking::transformFromHostPose(position, rotationOut, back);
    // The values passed through float on the way, so the tolerances are far wider than double
    // rounding would need.
    EXPECT_LT(tools::rotationErrorDegrees(back, m), 1e-4);
    EXPECT_LT(tools::translationError(back, m), 1e-3);
  }
}

TEST(HostPose, RotationErrorIsTheAngleBetween) {
  double a[3][4];
  double b[3][4];
  rotation(0.2, 0.1, 0.0, a);
  rotation(0.2, 0.1, 0.0, b);
  EXPECT_NEAR(tools::rotationErrorDegrees(a, b), 0.0, 1e-5);
  rotation(0.0, 0.0, 0.0, a);
  rotation(0.5, 0.0, 0.0, b);
  // A turn of 0.5 radians about one axis against no turn must be reported as about 28.65 degrees.
  EXPECT_NEAR(tools::rotationErrorDegrees(a, b), 0.5 * 180.0 / CV_PI, 1e-9);
}

TEST(CornerMatch, FindsTheCyclicOrder) {
  const double truth[4][2] = {{10, 10}, {50, 12}, {48, 52}, {9, 49}};
  for (int shift = 0; shift < 4; ++shift) {
    double detected[4][2];
    for (int k = 0; k < 4; ++k) {
      // Truth corner k is stored at detected index k + shift, wrapping at 4: with shift 1,
      // detected[1] is truth[0] and detected[0] is truth[3]. Every corner is moved by the same 0.5
      // in x, so mean and worst distance agree.
      detected[(k + shift) % 4][0] = truth[k][0] + 0.5;
      detected[(k + shift) % 4][1] = truth[k][1];
    }
    const tools::CornerMatch match = tools::matchCorners(detected, truth);
    EXPECT_EQ(match.shift, shift);
    EXPECT_NEAR(match.mean, 0.5, 1e-12);
    EXPECT_NEAR(match.worst, 0.5, 1e-12);
  }
}

TEST(Options, ParsesValuesFlagsAndRefusals) {
  const char* argv[] = {"prog",    "write",     "--size", "640x480",   "--focal=600,610",
                        "--exact", "--pattern", "a",      "--pattern", "b"};
  tools::Options options;
  std::string error;
  // The count includes the program name, which is not reported as a positional. Options that take
  // a value are listed first and flags second; a value may follow as the next word or after an
  // equals sign, and a repeated option keeps its values in order.
  ASSERT_TRUE(options.parse(10, argv, {"size", "focal", "pattern"}, {"exact"}, error)) << error;
  EXPECT_EQ(options.positional(), std::vector<std::string>{"write"});
  EXPECT_EQ(options.value("size"), "640x480");
  EXPECT_TRUE(options.has("exact"));
  EXPECT_EQ(options.values("pattern"), (std::vector<std::string>{"a", "b"}));

  const char* unknown[] = {"prog", "--bogus"};
  tools::Options refused;
  EXPECT_FALSE(refused.parse(2, unknown, {}, {}, error));
  const char* missing[] = {"prog", "--size"};
  EXPECT_FALSE(tools::Options().parse(2, missing, {"size"}, {}, error));
  // A flag takes no value, so giving it one is an error and is not silently dropped.
  const char* flagValue[] = {"prog", "--exact=1"};
  EXPECT_FALSE(tools::Options().parse(2, flagValue, {}, {"exact"}, error));

  EXPECT_EQ(tools::parseSize("640x480"), (std::pair{640, 480}));
  EXPECT_FALSE(tools::parseSize("640x"));
  EXPECT_FALSE(tools::parseSize("0x480"));
  EXPECT_FALSE(tools::parseSize("640x480x3"));
  // The second argument decides whether a single number may stand for both halves of the pair.
  EXPECT_EQ(tools::parsePair("600", true), (std::pair{600.0, 600.0}));
  EXPECT_FALSE(tools::parsePair("600", false));
  // Refused although C number parsing would accept the word; 1e999 overflows a double, and
  // 99999999999 below is too large for a 32-bit int.
  EXPECT_FALSE(tools::parseDouble("nan"));
  EXPECT_FALSE(tools::parseDouble("1e999"));
  EXPECT_FALSE(tools::parseInt("12abc"));
  EXPECT_FALSE(tools::parseInt("99999999999"));
}

}  // namespace
