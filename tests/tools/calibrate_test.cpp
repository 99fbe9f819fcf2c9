// tobrel-calibrate run as a user runs it, on chessboard views rendered
// through a known camera: from a folder of pictures, a clip and a virtual
// live camera; its refusals; the printable board.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "markers/camera_param.h"
#include "platform/path_text.h"
#include "tests/tools/chessboard_views.h"
#include "tests/tools/printed_output.h"
#include "tests/tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using tools_test::quoted;
using tools_test::runProgram;

const std::string kCalibrate = TOBREL_CALIBRATE;
constexpr int kViews = 20;
// OpenCV finds the board in nearly all of them (a small, steeply tilted one
// can escape it).
const std::regex kMostViews("calibrated from (1[7-9]|20) views");

class CalibrateTest : public tools_test::FolderTest {
 protected:
  // The rendered views as view-00.png ... in `folder`.
  void writeViews(const fs::path& folder) {
    fs::create_directories(folder);
    const tools_test::ChessboardRenderer renderer(lens);
    int index = 0;
    for (const auto& [rvec, tvec] : tools_test::ChessboardRenderer::poses(board, kViews)) {
      ASSERT_TRUE(renderer.wholeBoardInside(board, rvec, tvec)) << "pose " << index;
      char name[32];
      std::snprintf(name, sizeof name, "view-%02d.png", index++);
      ASSERT_TRUE(cv::imwrite((folder / name).string(), renderer.render(board, rvec, tvec)));
    }
  }

  // The calibration written beside `dat` matches the known camera, and the
  // camera file's lens model follows the known lens over the picture.
  void expectKnownCamera(const fs::path& dat, const tools_test::ProgramRun& run) {
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("RMS reprojection error 0\\.[0-4]"))) << run.output;
    EXPECT_NE(run.output.find("mean"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("worst"), std::string::npos) << run.output;
    cv::FileStorage yaml(fs::path(dat).replace_extension(".yml").string(), cv::FileStorage::READ);
    ASSERT_TRUE(yaml.isOpened());
    cv::Mat matrix;
    yaml["camera_matrix"] >> matrix;
    ASSERT_EQ(matrix.rows, 3);
    EXPECT_EQ(static_cast<int>(yaml["image_width"]), 640);
    EXPECT_EQ(static_cast<int>(yaml["image_height"]), 480);
    EXPECT_NEAR(matrix.at<double>(0, 0), lens.matrix(0, 0), 0.01 * lens.matrix(0, 0));
    EXPECT_NEAR(matrix.at<double>(1, 1), lens.matrix(1, 1), 0.01 * lens.matrix(1, 1));
    EXPECT_NEAR(matrix.at<double>(0, 2), lens.matrix(0, 2), 2.0);
    EXPECT_NEAR(matrix.at<double>(1, 2), lens.matrix(1, 2), 2.0);

    markers::CameraParam camera;
    ASSERT_EQ(markers::loadCameraParam(dat.string(), camera), 0);
    EXPECT_EQ(camera.xsize, 640);
    EXPECT_EQ(camera.ysize, 480);
    EXPECT_EQ(camera.mat[0][0], matrix.at<double>(0, 0));
    EXPECT_EQ(camera.mat[1][2], matrix.at<double>(1, 2));
    // Where the true lens sends points of the picture, the file's model sends
    // them too: one factor follows this lens to 0.8 px, and the calibration
    // is least sure in the picture's corners, which few views reach.
    double worst = 0.0;
    for (double y = 0; y < 480; y += 40) {
      for (double x = 0; x < 640; x += 40) {
        std::vector<cv::Point2d> observed{{x, y}};
        std::vector<cv::Point2d> normalised;
        cv::undistortPoints(observed, normalised, cv::Mat(lens.matrix), cv::Mat(lens.distortion), cv::noArray(),
                            cv::noArray(), cv::TermCriteria(cv::TermCriteria::COUNT, 50, 0));
        const double ix = camera.mat[0][0] * normalised[0].x + camera.mat[0][2];
        const double iy = camera.mat[1][1] * normalised[0].y + camera.mat[1][2];
        double ox = 0;
        double oy = 0;
        markers::idealToObserved(camera.dist, ix, iy, ox, oy);
        worst = std::max(worst, std::hypot(ox - x, oy - y));
      }
    }
    EXPECT_LT(worst, 3.0);
  }

  // A clip in colour, as a camera records (OpenCV's own Motion-JPEG reader,
  // the only clip reader of the Windows build, opens no grey clip), of
  // `frames` at 10 frames per second.
  void writeClip(const fs::path& clip, const std::vector<cv::Mat>& frames) {
    cv::VideoWriter writer(clip.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, lens.size, true);
    ASSERT_TRUE(writer.isOpened());
    for (const cv::Mat& grey : frames) {
      cv::Mat colour;
      cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
      writer.write(colour);
    }
  }

  tools_test::KnownLens lens;
  tools_test::ChessboardSpec board;
};

// The counts the tool says: boards found among what it read, views used.
struct Counts {
  int found = -1;
  int read = -1;
  int used = -1;
};

Counts countsSaid(const std::string& output) {
  Counts counts;
  std::smatch match;
  if (std::regex_search(output, match, std::regex("found the board in ([0-9]+) of ([0-9]+) "))) {
    counts.found = std::stoi(match[1]);
    counts.read = std::stoi(match[2]);
  }
  if (std::regex_search(output, match, std::regex("calibrated from ([0-9]+) views"))) counts.used = std::stoi(match[1]);
  return counts;
}

TEST_F(CalibrateTest, FromAFolderOfPictures) {
  writeViews(dir / "views");
  std::ofstream(dir / "views" / "notes.txt") << "not a picture";
  cv::imwrite((dir / "views" / "blank.png").string(), cv::Mat(480, 640, CV_8UC1, cv::Scalar(200)));
  const auto run = runProgram(kCalibrate + " pictures " + quoted(dir / "views") + " " + quoted(dir / "cam.dat") +
                              " --board 9x6 --square 25");
  expectKnownCamera(dir / "cam.dat", run);
  EXPECT_NE(run.output.find("blank.png: no whole board found"), std::string::npos) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, kMostViews)) << run.output;
}

TEST_F(CalibrateTest, FromAClipKeepingDistinctViews) {
  writeViews(dir / "views");
  std::vector<cv::Mat> frames;
  for (int i = 0; i < kViews; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "view-%02d.png", i);
    const cv::Mat view = cv::imread((dir / "views" / name).string(), cv::IMREAD_GRAYSCALE);
    for (int repeat = 0; repeat < 3; ++repeat) frames.push_back(view);
  }
  const fs::path clip = dir / "views.avi";
  writeClip(clip, frames);
  const auto run = runProgram(kCalibrate + " clip " + quoted(clip) + " " + quoted(dir / "clip.dat") + " --yaml " +
                              quoted(dir / "clip.yml"));
  expectKnownCamera(dir / "clip.dat", run);
  // Each view three times in the clip, kept once.
  EXPECT_TRUE(std::regex_search(run.output, kMostViews)) << run.output;
  const Counts counts = countsSaid(run.output);
  EXPECT_EQ(counts.read, 3 * kViews) << run.output;
  EXPECT_GE(counts.found, counts.used) << run.output;
}

TEST_F(CalibrateTest, AClipWhoseGoodViewsComeLate) {
  // A hand-held start: the board face-on in the middle, moved about a little
  // (each view distinct, none tilted), then the views that reach the
  // picture's edges and tilt. The first views alone do not determine the
  // focal length.
  const tools_test::ChessboardRenderer renderer(lens);
  std::vector<cv::Mat> frames;
  const cv::Vec3d centre(board.right() / 2.0, board.bottom() / 2.0, 0.0);
  for (int row = -2; row <= 2; ++row) {
    for (int column = -3; column <= 3; ++column) {
      const cv::Vec3d tvec = cv::Vec3d(32.0 * column, 30.0 * row, 640.0) - centre;
      ASSERT_TRUE(renderer.wholeBoardInside(board, cv::Vec3d(0, 0, 0), tvec));
      const cv::Mat view = renderer.render(board, cv::Vec3d(0, 0, 0), tvec);
      frames.push_back(view);
      frames.push_back(view);
    }
  }
  const int early = static_cast<int>(frames.size());
  for (const auto& [rvec, tvec] : tools_test::ChessboardRenderer::poses(board, kViews)) {
    const cv::Mat view = renderer.render(board, rvec, tvec);
    for (int repeat = 0; repeat < 3; ++repeat) frames.push_back(view);
  }
  const fs::path clip = dir / "late.avi";
  writeClip(clip, frames);
  const auto run = runProgram(kCalibrate + " clip " + quoted(clip) + " " + quoted(dir / "late.dat"));
  expectKnownCamera(dir / "late.dat", run);
  const Counts counts = countsSaid(run.output);
  EXPECT_EQ(counts.read, static_cast<int>(frames.size())) << run.output;
  EXPECT_EQ(counts.used, 25) << run.output;
  EXPECT_GT(counts.found, early / 2 + 17) << "the late views were read: " << run.output;
}

TEST_F(CalibrateTest, FromAFolderOfMixedPictureSizes) {
  // 30 views at 640 x 480 and, first in name order, ten at 800 x 600.
  const fs::path folder = dir / "mixed";
  fs::create_directories(folder);
  const tools_test::ChessboardRenderer renderer(lens);
  int index = 0;
  for (const auto& [rvec, tvec] : tools_test::ChessboardRenderer::poses(board, 30)) {
    const cv::Mat view = renderer.render(board, rvec, tvec);
    char name[32];
    std::snprintf(name, sizeof name, "view-%02d.png", index);
    ASSERT_TRUE(cv::imwrite((folder / name).string(), view));
    if (index < 10) {
      cv::Mat larger;
      cv::resize(view, larger, cv::Size(800, 600));
      std::snprintf(name, sizeof name, "a-%02d.png", index);
      ASSERT_TRUE(cv::imwrite((folder / name).string(), larger));
    }
    ++index;
  }
  const auto run = runProgram(kCalibrate + " pictures " + quoted(folder) + " " + quoted(dir / "mixed.dat"));
  expectKnownCamera(dir / "mixed.dat", run);
  EXPECT_NE(run.output.find("of 640 x 480 pixels"), std::string::npos) << run.output;
  // The pictures left out are named, with their size.
  for (const char* name : {"a-00.png", "a-09.png"}) {
    EXPECT_TRUE(std::regex_search(run.output, std::regex(std::string(name) + "[^\n]*800 x 600")))
        << name << ": " << run.output;
  }
  EXPECT_EQ(run.output.find("are --grid and --board right"), std::string::npos) << run.output;
  const Counts counts = countsSaid(run.output);
  EXPECT_EQ(counts.read, 30) << run.output;
  EXPECT_EQ(counts.used, 25) << run.output;
}

std::string virtualViews(const fs::path& folder, bool loop) {
  return "views|multifilesrc location=\"" + platform::launchPath(folder / "view-%02d.png") +
         "\" loop=" + (loop ? "true" : "false") + " caps=image/png,framerate=10/1 ! pngdec|640x480@10";
}

TEST_F(CalibrateTest, LiveFromAVirtualCamera) {
  writeViews(dir / "views");
  const auto run = runProgram(kCalibrate + " live " + quoted(dir / "live.dat") + " --views 17 --seconds 6",
                              {{"TOBREL_VIRTUAL_CAMERAS", virtualViews(dir / "views", true)}});
  expectKnownCamera(dir / "live.dat", run);
  EXPECT_NE(run.output.find("streaming views, mode 0: 640 x 480"), std::string::npos) << run.output;
  EXPECT_EQ(countsSaid(run.output).used, 17) << run.output;
}

TEST_F(CalibrateTest, LiveCalibratesFromWhatItHasWhenTheCameraStops) {
  // The pictures play once: the camera then ends as an unplugged one does.
  writeViews(dir / "views");
  const auto run = runProgram(kCalibrate + " live " + quoted(dir / "stopped.dat") + " --seconds 30",
                              {{"TOBREL_VIRTUAL_CAMERAS", virtualViews(dir / "views", false)}});
  expectKnownCamera(dir / "stopped.dat", run);
  EXPECT_NE(run.output.find("the camera stopped"), std::string::npos) << run.output;
  EXPECT_TRUE(std::regex_search(run.output, kMostViews)) << run.output;
}

TEST_F(CalibrateTest, FromAnAsymmetricCircleGrid) {
  board = {4, 11, 20.0, true};
  writeViews(dir / "views");
  const auto run = runProgram(kCalibrate + " pictures " + quoted(dir / "views") + " " + quoted(dir / "cam.dat") +
                              " --grid asymmetric-circles --board 4x11 --square 20");
  expectKnownCamera(dir / "cam.dat", run);
  EXPECT_TRUE(std::regex_search(run.output, kMostViews)) << run.output;
}

TEST_F(CalibrateTest, RefusesWithAReason) {
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "blank");
  for (int i = 0; i < 3; ++i) {
    cv::imwrite((dir / "blank" / ("b" + std::to_string(i) + ".png")).string(),
                cv::Mat(120, 160, CV_8UC1, cv::Scalar(90)));
  }
  std::ofstream(dir / "clip.avi") << "not a clip";
  struct Case {
    std::string arguments;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"pictures " + quoted(dir / "missing") + " " + quoted(dir / "x.dat"), 1, "no such folder"},
      {"pictures " + quoted(dir / "empty") + " " + quoted(dir / "x.dat"), 1, "holds no pictures"},
      {"pictures " + quoted(dir / "blank") + " " + quoted(dir / "x.dat"), 1, "found in 0 view(s)"},
      {"clip " + quoted(dir / "clip.avi") + " " + quoted(dir / "x.dat"), 1, "cannot read"},
      {"live " + quoted(dir / "x.dat") + " --device 3", 1, "no camera"},
      {"pictures a b --board 6x6", 2, "--board"},
      {"pictures a b --square 0", 2, "--square"},
      {"pictures a b --views 2", 2, "--views"},
      {"pictures a b --grid hexagons", 2, "--grid must be"},
      {"board " + quoted(dir / "board.gif"), 2, ".png or .pdf"},
      {"", 2, "no command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run =
        runProgram(kCalibrate + " " + c.arguments, {{"TOBREL_VIRTUAL_CAMERAS", "one|videotestsrc|160x120@30"}});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  EXPECT_FALSE(fs::exists(dir / "x.dat"));
  EXPECT_FALSE(fs::exists(dir / "x.yml"));
}

TEST_F(CalibrateTest, HelpGuidesTheViews) {
  const auto run = runProgram(kCalibrate + " --help");
  EXPECT_EQ(run.exitCode, 0);
  for (const char* topic : {"15 to 25", "tilted", "corner", "100 %"}) {
    EXPECT_NE(run.output.find(topic), std::string::npos) << topic;
  }
}

TEST_F(CalibrateTest, PrintedBoardHasItsTrueSize) {
  auto run = runProgram(kCalibrate + " board " + quoted(dir / "board.png") + " --board 7x5 --square 30 --dpi 200");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const cv::Mat picture = cv::imread((dir / "board.png").string(), cv::IMREAD_GRAYSCALE);
  // 30 mm at 200 dpi: 236 pixels a square, 8 x 6 squares and a square of margin around.
  EXPECT_EQ(picture.cols, 236 * 10);
  EXPECT_EQ(picture.rows, 236 * 8);
  std::vector<cv::Point2f> corners;
  EXPECT_TRUE(cv::findChessboardCorners(picture, cv::Size(7, 5), corners));
  // The stated resolution prints a square at 30 mm: 236 pixels / 0.030 m.
  EXPECT_EQ(tools_test::pngPixelsPerMetre(tools_test::fileText(dir / "board.png")), 7867u);

  run = runProgram(kCalibrate + " board " + quoted(dir / "board.pdf") + " --board 7x5 --square 30");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string pdf = tools_test::fileText(dir / "board.pdf");
  // 10 x 8 squares of 30 mm and a 12 mm caption.
  tools_test::expectPdfPage(pdf, 300.0, 252.0);
  EXPECT_NE(pdf.find("squares 30.00 mm"), std::string::npos);
  // Too large for A4 and Letter, and said so.
  EXPECT_NE(run.output.find("larger than A4 and Letter"), std::string::npos) << run.output;
}

TEST_F(CalibrateTest, TheDefaultBoardFitsA4AndLetter) {
  // Both sheets with a printer's margin of a quarter inch, either way up.
  const auto fits = [](double width, double height) {
    for (const auto [sheetWidth, sheetHeight] : {std::pair{210.0, 297.0}, std::pair{215.9, 279.4}}) {
      const double w = sheetWidth - 12.7;
      const double h = sheetHeight - 12.7;
      if (!((width <= w && height <= h) || (width <= h && height <= w))) return false;
    }
    return true;
  };
  auto run = runProgram(kCalibrate + " board " + quoted(dir / "default.pdf"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("fits A4 and Letter"), std::string::npos) << run.output;
  // 12 x 9 squares of the default side and the caption.
  const std::string pdf = tools_test::fileText(dir / "default.pdf");
  std::smatch side;
  ASSERT_TRUE(std::regex_search(pdf, side, std::regex("squares ([0-9.]+) mm"))) << "no caption";
  const double square = std::stod(side[1]);
  tools_test::expectPdfPage(pdf, 12 * square, 9 * square + 12.0);
  EXPECT_TRUE(fits(12 * square, 9 * square + 12.0)) << square;
  // The calibration's default square is the printed one's.
  EXPECT_NE(runProgram(kCalibrate + " --help").output.find("(default " + std::string(side[1]).substr(0, 2)),
            std::string::npos);
  // A PNG says its paper as well.
  run = runProgram(kCalibrate + " board " + quoted(dir / "default.png"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("fits A4 and Letter"), std::string::npos) << run.output;
}

}  // namespace
