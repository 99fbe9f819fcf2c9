// tobrel-mkpatt and tobrel-cparam run as a user runs them, and the bundled
// assets they made.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "markers/camera_param.h"
#include "tests/support/fifo.h"
#include "tests/tools/printed_output.h"
#include "tests/tools/run_program.h"
#include "tools/printing/pattern_io.h"

namespace {

namespace fs = std::filesystem;
using tools_test::quoted;
using tools_test::runProgram;

// Runs tobrel-mkpatt and tobrel-cparam as separate processes, then reads their files back with the
// project's own readers or as plain bytes. The fixture's tests write into a fresh folder each and
// cover round trips between pattern and picture, stated print sizes, camera files and refusals.
// The last two tests start no program: they check that the bundled patterns cannot be mistaken for
// one another and that the bundled camera file holds believable values.
const fs::path kData = TOBREL_DATA_DIR_FOR_TESTS;
const std::string kMkpatt = TOBREL_MKPATT;
const std::string kCparam = TOBREL_CPARAM;
const char* const kBundledPatterns[] = {"tobrel-a", "tobrel-b", "tobrel-c"};

// Adds nothing to the base; it gives these tests their suite name, which also becomes part of the
// folder's name.
class ToolProgramTest : public tools_test::FolderTest {
 protected:
};

TEST_F(ToolProgramTest, PatternToPictureToPatternGivesTheSamePattern) {
  for (const char* name : kBundledPatterns) {
    SCOPED_TRACE(name);
    const fs::path pattern = kData / "patterns" / (std::string(name) + ".patt");
    const fs::path picture = dir / (std::string(name) + ".png");
    const fs::path back = dir / (std::string(name) + ".patt");
    auto run = runProgram(kMkpatt + " print " + quoted(pattern) + " " + quoted(picture) + " --size 256");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    run = runProgram(kMkpatt + " make " + quoted(picture) + " " + quoted(back));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Compared byte for byte, so the number format and layout of the file count as well as the
    // values.
    EXPECT_EQ(tools_test::fileText(back), tools_test::fileText(pattern));
  }
}

TEST_F(ToolProgramTest, ColourPatternRoundTripsWithColour) {
  // A colour pattern made from a colour picture of the inner pattern.
  cv::Mat inner(64, 64, CV_8UC3, cv::Scalar(255, 255, 255));
  inner(cv::Rect(0, 0, 32, 16)).setTo(cv::Scalar(200, 30, 10));
  inner(cv::Rect(32, 48, 32, 16)).setTo(cv::Scalar(0, 0, 0));
  inner(cv::Rect(8, 24, 8, 8)).setTo(cv::Scalar(10, 180, 40));
  ASSERT_TRUE(cv::imwrite((dir / "inner.png").string(), inner));
  auto run =
      runProgram(kMkpatt + " make --inner --colour " + quoted(dir / "inner.png") + " " + quoted(dir / "colour.patt"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  run = runProgram(kMkpatt + " print " + quoted(dir / "colour.patt") + " " + quoted(dir / "colour.png") +
                   " --size 100 --margin-mm 0");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("rounded to 96"), std::string::npos) << run.output;
  run = runProgram(kMkpatt + " make --colour " + quoted(dir / "colour.png") + " " + quoted(dir / "back.patt"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(tools_test::fileText(dir / "back.patt"), tools_test::fileText(dir / "colour.patt"));
}

TEST_F(ToolProgramTest, MkpattRefusesWithAReason) {
  std::ofstream(dir / "garbage.patt") << "1 2 3 x";
  std::ofstream(dir / "fake.png") << "not a picture at all";
  cv::imwrite((dir / "blank.png").string(), cv::Mat(100, 100, CV_8UC1, cv::Scalar(255)));
  struct Case {
    std::string arguments;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"print " + quoted(dir / "missing.patt") + " " + quoted(dir / "out.png"), 1, "no such file"},
      {"print " + quoted(dir / "garbage.patt") + " " + quoted(dir / "out.png"), 1, "unreadable pattern"},
      {"make " + quoted(dir / "missing.png") + " " + quoted(dir / "out.patt"), 1, "no such file"},
      {"make " + quoted(dir / "garbage.patt") + " " + quoted(dir / "out.patt"), 1, "cannot read"},
      {"make " + quoted(dir / "blank.png") + " " + quoted(dir / "out.patt"), 1, "no black marker square"},
      {"print a.patt b.png --size 7", 2, "--size"},
      {"print a.patt b.png --width 0", 2, "--width must be"},
      // Pixels once: refused, so that an old command line prints no other margin than it meant.
      {"print a.patt b.png --margin 128", 2, "--margin-mm MM"},
      {"print a.patt b.png --margin-mm -1", 2, "--margin-mm must be"},
      {"print a.patt b.png --size 8192 --width 5 --margin-mm 1000", 2, "more than 8192 pixels"},
      {"board a.dat b.pdf --margin 10 --margin-mm 10", 2, "give the margin once"},
      {"print " + quoted(kData / "patterns" / "tobrel-a.patt") + " x.jpgx", 2, "must end in .png or .pdf"},
      {"make " + quoted(dir / "fake.png") + " " + quoted(dir / "out.patt"), 1, "cannot read"},
      {"frobnicate", 2, "unknown command"},
      {"", 2, "no command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = runProgram(kMkpatt + " " + c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("OpenCV"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("libpng"), std::string::npos) << run.output;
  }
}

TEST_F(ToolProgramTest, PrintedMarkerStatesItsTrueSize) {
  const fs::path pattern = kData / "patterns" / "tobrel-a.patt";
  struct Case {
    const char* arguments;
    std::uint32_t pixelsPerMetre;
  };
  struct PngCase {
    const char* arguments;
    std::uint32_t pixelsPerMetre;
    int side;  // of the picture: the square and its margin, pixels
  };
  const PngCase cases[] = {
      {"", 11811, 768},                                    // 512 pixels at 300 dpi, a quarter as margin
      {" --width 80", 6400, 768},                          // 512 pixels in 80 mm
      {" --size 960 --width 81.28", 11811, 1440},          // 960 pixels at 300 dpi
      {" --width 80 --margin-mm 10", 6400, 512 + 2 * 64},  // 10 mm at 6.4 pixels a millimetre
      {" --size 960 --margin-mm 0", 11811, 960},
  };
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = runProgram(kMkpatt + " print " + quoted(pattern) + " " + quoted(dir / "m.png") + c.arguments);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(tools_test::pngPixelsPerMetre(tools_test::fileText(dir / "m.png")), c.pixelsPerMetre);
    EXPECT_EQ(cv::imread((dir / "m.png").string(), cv::IMREAD_GRAYSCALE).cols, c.side);
  }
  // A PDF's margin in millimetres too: 5 mm around a 60 mm square, the caption below.
  const auto narrow = runProgram(kMkpatt + " print " + quoted(pattern) + " " + quoted(dir / "narrow.pdf") +
                                 " --width 60 --margin-mm 5");
  ASSERT_EQ(narrow.exitCode, 0) << narrow.output;
  tools_test::expectPdfPage(tools_test::fileText(dir / "narrow.pdf"), 70.0, 84.0);

  const auto run = runProgram(kMkpatt + " print " + quoted(pattern) + " " + quoted(dir / "m.pdf") + " --width 60");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string pdf = tools_test::fileText(dir / "m.pdf");
  // The square and a quarter of it as margin on each side, and the caption below.
  tools_test::expectPdfPage(pdf, 90.0, 104.0);
  EXPECT_NE(pdf.find("(tobrel-a.patt: black square 60.0 mm wide)"), std::string::npos);
  // Every filled rectangle (the square, then the pattern's cells in its
  // middle half) lies within the black square, 15 to 75 mm from the page's
  // left and top edges: cells drawn too large would paint over its border.
  const double pointsPerMm = 72.0 / 25.4;
  std::istringstream content(pdf);
  int rectangles = 0;
  for (std::string line; std::getline(content, line);) {
    if (line.size() < 4 || line.compare(line.size() - 4, 4, "re f") != 0) continue;
    std::istringstream numbers(line);
    double r, g, b, x, y, w, h;
    std::string rg;
    ASSERT_TRUE(numbers >> r >> g >> b >> rg >> x >> y >> w >> h) << line;
    ++rectangles;
    const double tolerance = 0.02 * pointsPerMm;
    EXPECT_GE(x, 15 * pointsPerMm - tolerance) << line;
    EXPECT_LE(x + w, 75 * pointsPerMm + tolerance) << line;
    EXPECT_GE(y, (104 - 75) * pointsPerMm - tolerance) << line;
    EXPECT_LE(y + h, (104 - 15) * pointsPerMm + tolerance) << line;
  }
  EXPECT_EQ(rectangles, 1 + 16 * 16);
}

int occurrencesOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A board printed at true size: a page holding its markers with the margin
// and caption, every marker's square and cells drawn, each square where
// the board file puts it; a folded board is refused.
TEST_F(ToolProgramTest, PrintedBoardHoldsItsMarkersAtTheirPlaces) {
  std::ofstream board(dir / "two.dat");
  // tobrel-a 50 mm at the origin, tobrel-b 40 mm turned a quarter turn 100 mm to the right.
  board << "2\n"
        << (kData / "patterns" / "tobrel-a.patt").string() << "\n50\n0 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n"
        << (kData / "patterns" / "tobrel-b.patt").string() << "\n40\n0 0\n0 -1 0 100\n1 0 0 0\n0 0 1 0\n";
  board.close();
  const auto run =
      runProgram(kMkpatt + " board " + quoted(dir / "two.dat") + " " + quoted(dir / "two.pdf") + " --margin-mm 10");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string pdf = tools_test::fileText(dir / "two.pdf");
  // --margin, in millimetres here from the start, still gives the same page.
  const auto old =
      runProgram(kMkpatt + " board " + quoted(dir / "two.dat") + " " + quoted(dir / "old.pdf") + " --margin 10");
  ASSERT_EQ(old.exitCode, 0) << old.output;
  EXPECT_EQ(tools_test::fileText(dir / "old.pdf"), pdf);
  // From x = -25 to 120 and y = -25 to 25, with 10 mm around and the caption.
  tools_test::expectPdfPage(pdf, 165.0, 84.0);
  EXPECT_NE(pdf.find("(two.dat: 2 markers, 145.0 x 50.0 mm from the outer corners)"), std::string::npos);
  // Two black squares and 16 x 16 cells each.
  EXPECT_EQ(occurrencesOf(pdf, " h f\n"), 2 + 2 * 256);
  // The first square's corner (-25, 25) lands on the margin's corner: 10 mm
  // from the top left, in points from the bottom.
  const double pointsPerMm = 72.0 / 25.4;
  char corner[64];
  std::snprintf(corner, sizeof corner, "0.000 0.000 0.000 rg %.3f %.3f m", 10 * pointsPerMm,
                (84.0 - 10.0) * pointsPerMm);
  EXPECT_NE(pdf.find(corner), std::string::npos) << corner;

  const auto folded = runProgram(kMkpatt + " board " + quoted(fs::path(TOBREL_BOARD_FIXTURES_DIR) / "boardB.dat") +
                                 " " + quoted(dir / "folded.pdf"));
  EXPECT_EQ(folded.exitCode, 1) << folded.output;
  EXPECT_NE(folded.output.find("a folded board cannot be printed on one sheet"), std::string::npos) << folded.output;
  EXPECT_FALSE(fs::exists(dir / "folded.pdf"));
}

// A photograph-like picture of a printed marker whose white surround lies
// on a dark table: the marker is a contour nested in the dark ground. As a
// PNG and as the JPEG a phone or camera writes.
TEST_F(ToolProgramTest, MakeFindsAMarkerOnADarkGround) {
  const fs::path pattern = kData / "patterns" / "tobrel-b.patt";
  auto run = runProgram(kMkpatt + " print " + quoted(pattern) + " " + quoted(dir / "marker.png") + " --size 256");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const cv::Mat marker = cv::imread((dir / "marker.png").string(), cv::IMREAD_GRAYSCALE);
  cv::Mat photo(600, 700, CV_8UC1, cv::Scalar(35));
  // The whole printed picture: 256 pixels of square plus a margin of 64 on each side is 384.
  // Another --size above needs other corners here.
  const cv::Point2f from[4] = {{0, 0}, {384, 0}, {384, 384}, {0, 384}};
  // Same corner order as `from`, and the top edge drops just 30 pixels over 380. The marker is
  // tilted by a few degrees and not turned by a quarter, which the comparison of orientation 0
  // below relies on.
  const cv::Point2f to[4] = {{180, 90}, {560, 120}, {540, 500}, {150, 470}};
  // The transparent border leaves pixels outside the warped marker as they were, which keeps the
  // dark ground of 35. It needs `photo` to exist already in the output's size and type.
  cv::warpPerspective(marker, photo, cv::getPerspectiveTransform(from, to), photo.size(), cv::INTER_LINEAR,
                      cv::BORDER_TRANSPARENT);
  cv::GaussianBlur(photo, photo, cv::Size(3, 3), 0.8);
  tools::Orientations original{};
  std::string error;
  ASSERT_TRUE(tools::readPatternValues(pattern.string(), original, error)) << error;
  for (const char* file : {"photo.png", "photo.jpg"}) {
    SCOPED_TRACE(file);
    // The quality setting matters for the JPEG alone.
    ASSERT_TRUE(cv::imwrite((dir / file).string(), photo, {cv::IMWRITE_JPEG_QUALITY, 85}));
    const fs::path made = dir / (std::string(file) + ".patt");
    run = runProgram(kMkpatt + " make " + quoted(dir / file) + " " + quoted(made));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    tools::Orientations values{};
    ASSERT_TRUE(tools::readPatternValues(made.string(), values, error)) << error;
    // Warping, blur and JPEG change the values, so likeness is asked for here instead of equal
    // bytes. Only orientation 0 is compared: a pattern read with a quarter turn would fail.
    EXPECT_GT(tools::patternCorrelation(original[0], values[0]), 0.9);
  }
}

TEST_F(ToolProgramTest, WrittenCameraFileReadsBackEqual) {
  const fs::path file = dir / "camera.dat";
  const auto run = runProgram(kCparam + " write " + quoted(file) +
                              " --size 800x600 --focal 712.25,709.5 --centre 401.5,297.25 --distortion 12.5");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(markers::kCameraRecordBytes));
  markers::CameraParam read;
  ASSERT_EQ(markers::loadCameraParam(file.string(), read), 0);
  // The numbers on the command line are exact binary fractions, such as 712.25 and 12.5. Parsing
  // therefore adds no rounding, and the comparisons below can ask for equality without a
  // tolerance.
  const markers::CameraParam expected = markers::makeCamera(800, 600, 712.25, 709.5, 401.5, 297.25, 12.5);
  EXPECT_EQ(read.xsize, expected.xsize);
  EXPECT_EQ(read.ysize, expected.ysize);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(read.mat[r][c], expected.mat[r][c]) << r << "," << c;
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(read.dist[k], expected.dist[k]) << k;

  const auto shown = runProgram(kCparam + " show " + quoted(file));
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  EXPECT_NE(shown.output.find("800 x 600"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("712.250000"), std::string::npos) << shown.output;
}

TEST_F(ToolProgramTest, CparamShowsWhatTheTrackerReadsOfAFileWithMoreOrLess) {
  // A record with a newline after it, and one that stores no height.
  const fs::path written = dir / "camera.dat";
  ASSERT_EQ(runProgram(kCparam + " write " + quoted(written) + " --size 800x600 --focal 712.25").exitCode, 0);
  std::ifstream in(written, std::ios::binary);
  const std::string record((std::istreambuf_iterator<char>(in)), {});
  std::string noHeight = record;
  noHeight.replace(4, 4, std::string(4, '\0'));
  std::ofstream(dir / "newline.dat", std::ios::binary) << record << "\n";
  std::ofstream(dir / "noheight.dat", std::ios::binary) << noHeight;
  struct Case {
    const char* file;
    const char* said;
  };
  const Case cases[] = {{"newline.dat", "1 byte after it, ignored"}, {"noheight.dat", "800 x (none stored"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto shown = runProgram(kCparam + " show " + quoted(dir / c.file));
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find(c.said), std::string::npos) << shown.output;
    EXPECT_NE(shown.output.find("712.250000"), std::string::npos) << shown.output;
    EXPECT_EQ(shown.output.find("warning"), std::string::npos) << shown.output;
  }
}

TEST_F(ToolProgramTest, CparamRefusesWithAReason) {
  std::ofstream(dir / "short.dat") << "too short";
  // The list is never closed, so this file fails as YAML, while the next one parses and lacks just
  // the matrix.
  std::ofstream(dir / "bad.yml") << "image_width: [\n";
  std::ofstream(dir / "nomatrix.yml") << "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n";
  struct Case {
    std::string arguments;
    int exitCode;
    const char* message;
  };
  // A focal length of -5 is a readable number and is refused later, as a camera that makes no
  // sense, with code 1; "--size 640" cannot be read as a size and gets 2. The centre at 900 lies
  // beyond the width of 640.
  const Case cases[] = {
      {"show " + quoted(dir / "missing.dat"), 1, "no such file"},
      {"show " + quoted(dir / "short.dat"), 1, "not a camera parameter file"},
      {"write " + quoted(dir / "x.dat") + " --size 640x480 --focal -5", 1, "focal lengths must be positive"},
      {"write " + quoted(dir / "x.dat") + " --size 640x480 --focal 600 --centre 900,10", 1, "outside the picture"},
      {"write " + quoted(dir / "x.dat") + " --size 640x480 --focal 600 --distortion 5000", 1, "folds back"},
      {"write " + quoted(dir / "x.dat") + " --size 640 --focal 600", 2, "--size"},
      {"write " + quoted(dir / "x.dat") + " --focal 600", 2, "needs --size"},
      {"from-opencv " + quoted(dir / "bad.yml") + " " + quoted(dir / "x.dat"), 1, "not an OpenCV calibration file"},
      {"from-opencv " + quoted(dir / "nomatrix.yml") + " " + quoted(dir / "x.dat"), 1, "camera_matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = runProgram(kCparam + " " + c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // The refused writes and conversions all share this target, so one look at the end covers them.
  EXPECT_FALSE(fs::exists(dir / "x.dat"));
}

TEST_F(ToolProgramTest, ShowRefusesAFifoWithoutBlocking) {
  TOBREL_NEEDS_FIFOS();
  // Opened as files, the pipes would give a real pattern and camera file
  // after a while; the tools are cut off after 60 s in any case.
  const tobrel::test::Fifo pattern((dir / "pattern.fifo").string(),
                                   tools_test::fileText(kData / "patterns" / "tobrel-a.patt"));
  const tobrel::test::Fifo camera((dir / "camera.fifo").string(), tools_test::fileText(kData / "camera_640x480.dat"));
  ASSERT_TRUE(pattern.made());
  ASSERT_TRUE(camera.made());
  for (const std::string& command :
       {kMkpatt + " show " + quoted(fs::path(pattern.path())), kCparam + " show " + quoted(fs::path(camera.path()))}) {
    SCOPED_TRACE(command);
    // A tool that blocks on the pipe is ended by timeout, which then exits with 124, so the check
    // for 1 fails instead of the test hanging.
    const auto run = runProgram("timeout 60 " + command);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
  }
}

// Every bundled pattern in every orientation is told apart from every other
// pattern and orientation: no two of the twelve templates correlate near the
// tracker's acceptance of 0.5.
TEST(BundledAssets, PatternsAreDistinctInAllFourTurns) {
  // Stricter than the acceptance itself, leaving 0.15 for what a real camera picture adds to the
  // likeness.
  constexpr double kMostAlike = 0.35;
  std::vector<markers::PatternGrid> templates;
  for (const char* name : kBundledPatterns) {
    tools::Orientations values{};
    std::string error;
    ASSERT_TRUE(tools::readPatternValues((kData / "patterns" / (std::string(name) + ".patt")).string(), values, error))
        << error;
    EXPECT_TRUE(tools::areTurnsOfOneAnother(values)) << name;
    // Four orientations per pattern, in the order of kBundledPatterns: in a failure message,
    // template 5 is the second orientation of tobrel-b.
    templates.insert(templates.end(), values.begin(), values.end());
    EXPECT_TRUE(fs::is_regular_file(kData / "patterns" / (std::string(name) + ".png"))) << name;
  }
  // Each pair once, 66 in all. Pairs from the same pattern are included, so a pattern that
  // resembles its own quarter or half turn fails too.
  for (std::size_t i = 0; i < templates.size(); ++i) {
    for (std::size_t j = i + 1; j < templates.size(); ++j) {
      EXPECT_LT(tools::patternCorrelation(templates[i], templates[j]), kMostAlike) << "templates " << i << " and " << j;
    }
  }
}

TEST(BundledAssets, CameraFileIsAPlausibleWebcam) {
  markers::CameraParam camera;
  ASSERT_EQ(markers::loadCameraParam((kData / "camera_640x480.dat").string(), camera), 0);
  EXPECT_EQ(camera.xsize, 640);
  EXPECT_EQ(camera.ysize, 480);
  // At a width of 640 pixels, focal lengths of 600 to 700 mean a horizontal view of about 56 down
  // to 49 degrees.
  EXPECT_GE(camera.mat[0][0], 600.0);
  EXPECT_LE(camera.mat[0][0], 700.0);
  // Nearly square pixels: at a focal length of 600 the two may differ by 12.
  EXPECT_NEAR(camera.mat[1][1], camera.mat[0][0], 0.02 * camera.mat[0][0]);
  EXPECT_NEAR(camera.mat[0][2], 320.0, 10.0);
  EXPECT_NEAR(camera.mat[1][2], 240.0, 10.0);
  EXPECT_GT(camera.dist[2], 0.0);
  EXPECT_LT(camera.dist[2], 50.0);
  EXPECT_EQ(camera.dist[3], 1.0);
}

}  // namespace
