// tobrel-cparam importing calibrations as a user runs it: OpenCV files in
// their spellings and formats, ARToolKit 5 camera files, and the files it
// must refuse, each with one line saying why.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "markers/camera_param.h"
#include "tests/tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using tools_test::quoted;
using tools_test::runProgram;

const std::string kCparam = TOBREL_CPARAM;
const fs::path kReadme = TOBREL_README_FOR_TESTS;

struct Lens {
  int width;
  int height;
  double fx, fy, cx, cy;
  std::vector<double> distortion;
};

// A webcam-like lens and a wide one with higher radial terms.
const Lens kWebcam{640, 480, 657.5, 655.0, 319.5, 239.5, {-0.21, 0.12, 0.0005, -0.0008, -0.05}};
const Lens kWide{1280, 720, 1000.0, 1002.0, 640.5, 360.25, {-0.3, 0.12, 0.0, 0.0, -0.02}};

std::string matrixYaml(const char* key, int rows, int cols, const std::vector<double>& data) {
  std::string text = std::string(key) + ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
                     "\n   cols: " + std::to_string(cols) + "\n   dt: d\n   data: [";
  for (std::size_t i = 0; i < data.size(); ++i) text += (i ? ", " : " ") + std::to_string(data[i]);
  return text + " ]\n";
}

std::vector<double> matrixOf(const Lens& lens) { return {lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1}; }

// Worst and mean distance, over a grid of the picture, between where the
// lens observes a point and where the camera file's model puts it.
std::pair<double, double> differenceFromLens(const markers::CameraParam& camera, const Lens& lens) {
  const cv::Matx33d k(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
  double worst = 0.0;
  double sum = 0.0;
  int count = 0;
  // Both ends of every row and column: the corners are where the lens
  // distorts most.
  for (int row = 0; row <= 24; ++row) {
    const double y = (lens.height - 1.0) * row / 24.0;
    for (int column = 0; column <= 32; ++column) {
      const double x = (lens.width - 1.0) * column / 32.0;
      std::vector<cv::Point2d> observed{{x, y}};
      std::vector<cv::Point2d> normalised;
      cv::undistortPoints(observed, normalised, cv::Mat(k), cv::Mat(lens.distortion), cv::noArray(), cv::noArray(),
                          cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0));
      double ox = 0;
      double oy = 0;
      markers::idealToObserved(camera.dist, lens.fx * normalised[0].x + lens.cx, lens.fy * normalised[0].y + lens.cy,
                               ox, oy);
      const double d = std::hypot(ox - x, oy - y);
      worst = std::max(worst, d);
      sum += d;
      ++count;
    }
  }
  return {worst, sum / count};
}

double printedNumber(const std::string& output, const char* label) {
  std::smatch match;
  const std::regex pattern(std::string(label) + " ([0-9.]+) px");
  if (!std::regex_search(output, match, pattern)) return -1.0;
  return std::stod(match[1]);
}

void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A camera file of ARToolKit 5's layout: size, matrix, then `factors`.
std::string artoolkit5File(const Lens& lens, const std::vector<double>& factors) {
  std::string bytes;
  appendBigEndian(bytes, static_cast<std::uint32_t>(lens.width), 4);
  appendBigEndian(bytes, static_cast<std::uint32_t>(lens.height), 4);
  for (const double v : {lens.fx, 0.0, lens.cx, 0.0, 0.0, lens.fy, lens.cy, 0.0, 0.0, 0.0, 1.0, 0.0}) {
    appendBigEndian(bytes, std::bit_cast<std::uint64_t>(v), 8);
  }
  for (const double v : factors) appendBigEndian(bytes, std::bit_cast<std::uint64_t>(v), 8);
  return bytes;
}

// The ray (x / z, y / z) that an ARToolKit 5 camera observes at `observed`,
// for the two lens models written here: version 2 (two radial factors
// about a centre, after a zoom by the scale; the ray through the file's
// matrix `stored`) and version 4 (OpenCV's k1 k2 p1 p2 with the factors' own
// fx, fy, x0, y0, whose matrix is the stored one times the scale).
cv::Point2d artoolkit5Ray(int version, const std::vector<double>& f, const Lens& stored, const cv::Point2d& observed) {
  if (version == 4) {
    const cv::Matx33d k(f[4], 0, f[6], 0, f[5], f[7], 0, 0, 1);
    std::vector<cv::Point2d> in{observed}, out;
    cv::undistortPoints(in, out, cv::Mat(k), cv::Mat(std::vector<double>{f[0], f[1], f[2], f[3]}), cv::noArray(),
                        cv::noArray(), cv::TermCriteria(cv::TermCriteria::COUNT, 200, 0));
    return out[0];
  }
  // Radial: the observed radius R = s r (1 - a (s r)^2 - b (s r)^4) grows
  // with the ideal radius r over the picture; bisect for r.
  const cv::Point2d centre(f[0], f[1]);
  const cv::Point2d offset = observed - centre;
  const double radius = std::hypot(offset.x, offset.y);
  const auto observedRadius = [&f](double r) {
    const double z = f[4] * r;
    return z * (1.0 - f[2] / 1e8 * z * z - f[3] / 1e13 * z * z * z * z);
  };
  double low = 0.0;
  double high = 3.0 * radius / f[4] + 1.0;
  for (int i = 0; i < 200; ++i) {
    const double middle = (low + high) / 2.0;
    (observedRadius(middle) < radius ? low : high) = middle;
  }
  const cv::Point2d ideal = radius > 0.0 ? centre + offset * (low / radius) : centre;
  return {(ideal.x - stored.cx) / stored.fx, (ideal.y - stored.cy) / stored.fy};
}

// Worst and mean distance, over a grid of the picture to its edges, between
// where an ARToolKit 5 camera and a 2.x camera observe the same rays.
std::pair<double, double> differenceFromArtoolkit5(const markers::CameraParam& camera, const Lens& stored, int version,
                                                   const std::vector<double>& f) {
  double worst = 0.0;
  double sum = 0.0;
  int count = 0;
  for (int row = 0; row <= 24; ++row) {
    for (int column = 0; column <= 32; ++column) {
      const cv::Point2d observed((stored.width - 1.0) * column / 32.0, (stored.height - 1.0) * row / 24.0);
      const cv::Point2d ray = artoolkit5Ray(version, f, stored, observed);
      const double ix = camera.mat[0][0] * ray.x + camera.mat[0][1] * ray.y + camera.mat[0][2];
      const double iy = camera.mat[1][1] * ray.y + camera.mat[1][2];
      double ox = 0.0;
      double oy = 0.0;
      markers::idealToObserved(camera.dist, ix, iy, ox, oy);
      const double d = std::hypot(ox - observed.x, oy - observed.y);
      worst = std::max(worst, d);
      sum += d;
      ++count;
    }
  }
  return {worst, sum / count};
}

class CparamImportTest : public tools_test::FolderTest {
 protected:
  markers::CameraParam load(const fs::path& path) {
    markers::CameraParam camera;
    EXPECT_EQ(markers::loadCameraParam(path.string(), camera), 0) << path;
    return camera;
  }

  // The file keeps the lens's focal lengths and principal point, and its one
  // factor follows the lens as well as the tool says, better than k1 alone.
  void expectFitted(const tools_test::ProgramRun& run, const fs::path& dat, const Lens& lens) {
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const markers::CameraParam camera = load(dat);
    EXPECT_EQ(camera.xsize, lens.width);
    EXPECT_EQ(camera.ysize, lens.height);
    EXPECT_EQ(camera.mat[0][0], lens.fx);
    EXPECT_EQ(camera.mat[1][1], lens.fy);
    EXPECT_EQ(camera.mat[0][2], lens.cx);
    EXPECT_EQ(camera.mat[1][2], lens.cy);
    const auto [worst, mean] = differenceFromLens(camera, lens);
    EXPECT_NEAR(printedNumber(run.output, "worst"), worst, 0.1 + 0.02 * worst) << run.output;
    EXPECT_NEAR(printedNumber(run.output, "mean"), mean, 0.05 + 0.05 * mean) << run.output;
    markers::CameraParam firstOrder = camera;
    firstOrder.dist[0] = lens.cx;
    firstOrder.dist[1] = lens.cy;
    firstOrder.dist[2] = -lens.distortion[0] / (lens.fx * lens.fy) * 1e8;
    EXPECT_LT(worst, 0.5 * differenceFromLens(firstOrder, lens).first);
  }
};

TEST_F(CparamImportTest, OpenCvFilesInEverySpellingAndFormat) {
  const std::string sample = "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n" +
                             matrixYaml("camera_matrix", 3, 3, matrixOf(kWebcam)) +
                             matrixYaml("distortion_coefficients", 5, 1, kWebcam.distortion);
  const std::string tutorial = "%YAML:1.0\n---\nimage_Width: 1280\nimage_Height: 720\n" +
                               matrixYaml("Camera_Matrix", 3, 3, matrixOf(kWide)) +
                               matrixYaml("Distortion_Coefficients", 1, 5, kWide.distortion);
  std::string xml =
      "<?xml version=\"1.0\"?>\n<opencv_storage>\n<image_Width>640</image_Width>\n"
      "<image_Height>480</image_Height>\n<Camera_Matrix type_id=\"opencv-matrix\"><rows>3</rows>"
      "<cols>3</cols><dt>d</dt><data>";
  for (const double v : matrixOf(kWebcam)) xml += std::to_string(v) + " ";
  xml +=
      "</data></Camera_Matrix>\n<Distortion_Coefficients type_id=\"opencv-matrix\"><rows>5</rows><cols>1</cols>"
      "<dt>d</dt><data>";
  for (const double v : kWebcam.distortion) xml += std::to_string(v) + " ";
  xml += "</data></Distortion_Coefficients>\n</opencv_storage>\n";
  const std::string json =
      "{\n\"camera_matrix\": {\"type_id\": \"opencv-matrix\", \"rows\": 3, \"cols\": 3, "
      "\"dt\": \"d\", \"data\": [657.5, 0, 319.5, 0, 655.0, 239.5, 0, 0, 1]},\n"
      "\"distortion_coefficients\": {\"type_id\": \"opencv-matrix\", \"rows\": 5, \"cols\": 1, "
      "\"dt\": \"d\", \"data\": [-0.21, 0.12, 0.0005, -0.0008, -0.05]}\n}\n";
  struct Case {
    const char* file;
    std::string text;
    const char* extra;
    const Lens& lens;
  };
  const Case cases[] = {
      {"sample.yml", sample, "", kWebcam},
      {"tutorial.yaml", tutorial, "", kWide},
      {"tutorial.xml", xml, "", kWebcam},
      {"nosize.json", json, " --size 640x480", kWebcam},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(dir / c.file) << c.text;
    const fs::path dat = dir / (std::string(c.file) + ".dat");
    expectFitted(runProgram(kCparam + " from-opencv " + quoted(dir / c.file) + " " + quoted(dat) + c.extra), dat,
                 c.lens);
  }
}

TEST_F(CparamImportTest, TheFitErrorCoversTheWholePictureToItsLastRow) {
  // Without a distortion factor the 2.x model is off by the lens's whole
  // distortion, which grows towards the corners; the principal point lies
  // above the middle, so the bottom corners are the farthest.
  const Lens lens{640, 480, 600.0, 600.0, 330.0, 200.0, {-0.25, 0.0, 0.0, 0.0}};
  std::ofstream(dir / "high.yml") << "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
                                  << matrixYaml("camera_matrix", 3, 3, matrixOf(lens))
                                  << matrixYaml("distortion_coefficients", 1, 4, lens.distortion);
  const auto run = runProgram(kCparam + " from-opencv " + quoted(dir / "high.yml") + " " + quoted(dir / "high.dat") +
                              " --distortion 0");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const cv::Matx33d k(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
  std::vector<cv::Point2d> corner{{0.0, 479.0}}, normalised;
  cv::undistortPoints(corner, normalised, cv::Mat(k), cv::Mat(lens.distortion), cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT, 200, 0));
  const double atCorner =
      std::hypot(lens.fx * normalised[0].x + lens.cx - corner[0].x, lens.fy * normalised[0].y + lens.cy - corner[0].y);
  EXPECT_NEAR(printedNumber(run.output, "worst"), atCorner, 0.01) << run.output;
}

TEST_F(CparamImportTest, WarnsWhenOneFactorCannotFollowTheLens) {
  std::ofstream(dir / "wide.yml") << "%YAML:1.0\n---\nimage_width: 1280\nimage_height: 720\n"
                                  << matrixYaml("camera_matrix", 3, 3, matrixOf(kWide))
                                  << matrixYaml("distortion_coefficients", 5, 1, kWide.distortion);
  std::ofstream(dir / "mild.yml") << "%YAML:1.0\n---\nimage_width: 640\nimage_height: 480\n"
                                  << matrixYaml("camera_matrix", 3, 3, matrixOf(kWebcam))
                                  << matrixYaml("distortion_coefficients", 1, 4, {-0.05, 0.0, 0.0, 0.0});
  auto run = runProgram(kCparam + " from-opencv " + quoted(dir / "wide.yml") + " " + quoted(dir / "wide.dat"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("warning: one distortion factor cannot follow this lens"), std::string::npos) << run.output;
  run = runProgram(kCparam + " from-opencv " + quoted(dir / "mild.yml") + " " + quoted(dir / "mild.dat"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
}

TEST_F(CparamImportTest, OpenCvFilesRefusedWithOneLine) {
  const std::string header = "%YAML:1.0\n---\n";
  const std::string matrix = matrixYaml("camera_matrix", 3, 3, matrixOf(kWebcam));
  struct Case {
    const char* file;
    std::string text;
    const char* extra;
    const char* message;
  };
  const Case cases[] = {
      {"huge.yml", header + "image_width: 99999999999\nimage_height: 480\n" + matrix, "", "image_width must be"},
      {"fraction.yml", header + "image_width: 640.5\nimage_height: 480\n" + matrix, "", "image_width must be"},
      {"nosize.yml", header + matrix, "", "--size"},
      {"othersize.yml", header + "image_width: 640\nimage_height: 480\n" + matrix, " --size 1280x720",
       "not for --size 1280x720"},
      {"broken.yml", "image_width: [\n", "", "not an OpenCV calibration file"},
      {"text.yml", "just some words\n", "", "not an OpenCV calibration file"},
      {"nomatrix.yml", header + "image_width: 640\nimage_height: 480\n", "", "holds no camera_matrix"},
      {"small.yml", header + "image_width: 640\nimage_height: 480\n" + matrixYaml("camera_matrix", 2, 2, {1, 0, 0, 1}),
       "", "not 3 x 3"},
      {"negative.yml",
       header + "image_width: 640\nimage_height: 480\n" +
           matrixYaml("camera_matrix", 3, 3, {-600, 0, 320, 0, 600, 240, 0, 0, 1}),
       "", "focal lengths"},
      {"outside.yml",
       header + "image_width: 640\nimage_height: 480\n" +
           matrixYaml("camera_matrix", 3, 3, {600, 0, 900, 0, 600, 240, 0, 0, 1}),
       "", "principal point"},
      {"three.yml",
       header + "image_width: 640\nimage_height: 480\n" + matrix +
           matrixYaml("distortion_coefficients", 3, 1, {0.1, 0, 0}),
       "", "not 4, 5, 8, 12 or 14"},
      {"wild.yml",
       header + "image_width: 640\nimage_height: 480\n" + matrix +
           matrixYaml("distortion_coefficients", 1, 4, {1e9, 0, 0, 0}),
       "", "plausible"},
      // A lens that would see about a degree through a matrix of 52 degrees,
      // and one that folds back a few pixels from the middle.
      {"narrowing.yml",
       header + "image_width: 640\nimage_height: 480\n" + matrix +
           matrixYaml("distortion_coefficients", 1, 4, {5e5, 0, 0, 0}),
       "", "not that of a real lens"},
      {"folding.yml",
       header + "image_width: 640\nimage_height: 480\n" + matrix +
           matrixYaml("distortion_coefficients", 1, 4, {-1000, 0, 0, 0}),
       "", "folds back inside the picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(dir / c.file) << c.text;
    const auto run =
        runProgram(kCparam + " from-opencv " + quoted(dir / c.file) + " " + quoted(dir / "x.dat") + c.extra);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    EXPECT_EQ(run.output.find("OpenCV("), std::string::npos) << run.output;
  }
  EXPECT_FALSE(fs::exists(dir / "x.dat"));
}

TEST_F(CparamImportTest, Artoolkit5CameraFilesConvertedAndShown) {
  const Lens& lens = kWebcam;
  // Version 4 holds OpenCV's k1, k2, p1, p2 with fx, fy, x0, y0 and scale 1.
  std::ofstream(dir / "v4.dat", std::ios::binary)
      << artoolkit5File(lens, {lens.distortion[0], lens.distortion[1], lens.distortion[2], lens.distortion[3], lens.fx,
                               lens.fy, lens.cx, lens.cy, 1.0});
  ASSERT_EQ(fs::file_size(dir / "v4.dat"), 176u);
  auto run = runProgram(kCparam + " show " + quoted(dir / "v4.dat"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("ARToolKit 5"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("distortion version 4"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("from-artoolkit5"), std::string::npos) << run.output;

  run = runProgram(kCparam + " from-artoolkit5 " + quoted(dir / "v4.dat") + " " + quoted(dir / "v4-2x.dat"));
  Lens fourTerms = lens;
  fourTerms.distortion.resize(4);
  expectFitted(run, dir / "v4-2x.dat", fourTerms);

  // Version 1 is the 2.x record itself: converted unchanged.
  std::ofstream(dir / "v1.dat", std::ios::binary) << artoolkit5File(lens, {lens.cx + 2, lens.cy - 1, 25.0, 1.0});
  run = runProgram(kCparam + " from-artoolkit5 " + quoted(dir / "v1.dat") + " " + quoted(dir / "v1-2x.dat"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(tools_test::fileText(dir / "v1-2x.dat"), tools_test::fileText(dir / "v1.dat"));
  EXPECT_NE(run.output.find("copied unchanged"), std::string::npos) << run.output;

  // Version 2 adds a second radial term; one factor follows a small one closely.
  std::ofstream(dir / "v2.dat", std::ios::binary) << artoolkit5File(lens, {lens.cx, lens.cy, 30.0, 2.0, 1.0});
  ASSERT_EQ(fs::file_size(dir / "v2.dat"), 144u);
  run = runProgram(kCparam + " from-artoolkit5 " + quoted(dir / "v2.dat") + " " + quoted(dir / "v2-2x.dat"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_GT(load(dir / "v2-2x.dat").dist[2], 30.0);

  std::ofstream(dir / "v3.dat", std::ios::binary) << artoolkit5File(lens, {lens.cx, lens.cy, 30.0, 2.0, 1.0, 1.0});
  ASSERT_EQ(fs::file_size(dir / "v3.dat"), 152u);
  run = runProgram(kCparam + " from-artoolkit5 " + quoted(dir / "v3.dat") + " " + quoted(dir / "v3-2x.dat"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("version 3 is not converted"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(dir / "v3-2x.dat"));
  run = runProgram(kCparam + " show " + quoted(dir / "v3.dat"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("distortion version 3"), std::string::npos) << run.output;
}

// ARToolKit 5's calibration stores the matrix of the picture divided by the
// distortion's scale s, and the zoom by s in the distortion: a 2.x camera
// that leaves the zoom out is off by a factor 1/s everywhere.
struct ScaledArtoolkit5File {
  const char* name;
  int version;
  double scale;
  double worstBound;  // px, the 2.x camera against the file's model
};
void PrintTo(const ScaledArtoolkit5File& c, std::ostream* os) { *os << c.name; }

class Artoolkit5Scale : public CparamImportTest, public ::testing::WithParamInterface<ScaledArtoolkit5File> {};

TEST_P(Artoolkit5Scale, ConvertedWithTheZoom) {
  const ScaledArtoolkit5File& c = GetParam();
  const Lens& lens = kWebcam;
  Lens stored = lens;  // the matrix as ARToolKit 5 stores it
  stored.fx = lens.fx / c.scale;
  stored.fy = lens.fy / c.scale;
  const std::vector<double> factors = c.version == 4
                                          ? std::vector<double>{lens.distortion[0],
                                                                lens.distortion[1],
                                                                lens.distortion[2],
                                                                lens.distortion[3],
                                                                lens.fx,
                                                                lens.fy,
                                                                lens.cx,
                                                                lens.cy,
                                                                c.scale}
                                          : std::vector<double>{lens.cx + 3.0, lens.cy - 2.0, 40.0, 3.0, c.scale};
  const fs::path file = dir / (std::string(c.name) + ".dat");
  const fs::path converted = dir / (std::string(c.name) + "-2x.dat");
  std::ofstream(file, std::ios::binary) << artoolkit5File(stored, factors);
  const auto run = runProgram(kCparam + " from-artoolkit5 " + quoted(file) + " " + quoted(converted));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const markers::CameraParam camera = load(converted);
  EXPECT_EQ(camera.xsize, lens.width);
  EXPECT_EQ(camera.ysize, lens.height);
  const auto [worst, mean] = differenceFromArtoolkit5(camera, stored, c.version, factors);
  EXPECT_LT(worst, c.worstBound) << run.output;
  // The tool says how far off it is, over the whole picture.
  EXPECT_NEAR(printedNumber(run.output, "worst"), worst, 0.05 + 0.05 * worst) << run.output;
  // Near the middle a 2.x camera magnifies by its focal length times its
  // scale: so must the file's model, by fx (the stored matrix times s).
  EXPECT_NEAR(camera.mat[0][0] * camera.dist[3], stored.fx * c.scale, 0.01 * lens.fx) << run.output;
  // So does the field of view `show` gives: the lens's own.
  const auto shown = runProgram(kCparam + " show " + quoted(converted));
  std::smatch view;
  ASSERT_TRUE(std::regex_search(shown.output, view, std::regex("field of view: ([0-9.]+) x ([0-9.]+) degrees")))
      << shown.output;
  const double degrees = 180.0 / 3.14159265358979;
  EXPECT_NEAR(std::stod(view[1]), 2.0 * std::atan(lens.width / (2.0 * lens.fx)) * degrees, 0.3) << shown.output;
  EXPECT_NEAR(std::stod(view[2]), 2.0 * std::atan(lens.height / (2.0 * lens.fy)) * degrees, 0.3) << shown.output;
}

INSTANTIATE_TEST_SUITE_P(Files, Artoolkit5Scale,
                         // Bounds: what one factor can do for these lenses (a zoom left out
                         // is some 30 px off at the corners).
                         ::testing::Values(ScaledArtoolkit5File{"Version4Scale0854", 4, 0.854, 2.5},
                                           ScaledArtoolkit5File{"Version4Scale1", 4, 1.0, 2.5},
                                           ScaledArtoolkit5File{"Version4Scale115", 4, 1.15, 2.5},
                                           ScaledArtoolkit5File{"Version2Scale0854", 2, 0.854, 1.5},
                                           ScaledArtoolkit5File{"Version2Scale109", 2, 1.09, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CparamImportTest, WrongFilesExplainedInOneLine) {
  std::ofstream(dir / "zero.dat", std::ios::binary) << artoolkit5File({0, 0, 600, 600, 0, 0, {}}, {0, 0, 0, 1});
  std::ofstream(dir / "short.dat") << "too short";
  std::ofstream(dir / "v4bad.dat", std::ios::binary)
      << artoolkit5File(kWebcam, {0, 0, 0, 0, 0, 0, 320, 240, 1});  // focal lengths of the distortion 0
  struct Case {
    std::string arguments;
    const char* message;
  };
  const Case cases[] = {
      {"show " + quoted(kReadme), "not a camera parameter file"},
      {"show " + quoted(dir / "short.dat"), "shorter than one 136-byte record"},
      {"show " + quoted(dir / "zero.dat"), "image size 0 x 0"},
      {"from-artoolkit5 " + quoted(kReadme) + " " + quoted(dir / "x.dat"), "136, 144, 152 or 176 bytes"},
      {"from-artoolkit5 " + quoted(dir / "v4bad.dat") + " " + quoted(dir / "x.dat"), "focal lengths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = runProgram(kCparam + " " + c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
  EXPECT_FALSE(fs::exists(dir / "x.dat"));
}

}  // namespace
