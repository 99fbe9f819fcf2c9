// tobrel-demo on a few dozen frames of the virtual marker-scene camera, judged
// by its own summary against the scene's truth, and its refusals.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "tests/tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using tools_test::quoted;
using tools_test::runProgram;

const std::string kDemo = TOBREL_DEMO;
const fs::path kData = TOBREL_DATA_DIR_FOR_TESTS;
const fs::path kReadme = fs::path(TOBREL_DATA_DIR_FOR_TESTS).parent_path() / "README.md";

// What the tracker reaches on these scenes, with room for rounding and
// scheduling: its corners lie a fraction of a pixel inside the true ones,
// its translation is off by about 1.5% of the distance and its rotation by
// a degree or two (worst cases near face-on views, where the rotation is
// least determined).
struct Bounds {
  double detectionRate;
  double meanCorner;     // pixels
  double worstCorner;    // pixels
  double meanPosition;   // % of the distance
  double worstPosition;  // % of the distance
  double meanRotation;   // degrees
  double worstRotation;  // degrees
};

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The `key = value` lines of a summary.txt.
std::map<std::string, std::string> textEntries(const fs::path& file) {
  std::map<std::string, std::string> entries;
  std::ifstream text(file);
  for (std::string line; std::getline(text, line);) {
    const auto equals = line.find(" = ");
    if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 3);
  }
  return entries;
}

// Every entry of summary.json is a line of summary.txt with the same value
// (the text's numbers have six significant digits), a group's keys prefixed
// by its name and the patterns' by pattern0., pattern1., ...; and the text
// has nothing else.
void expectOneSummary(const fs::path& folder) {
  cv::FileStorage json((folder / "summary.json").string(), cv::FileStorage::READ);
  ASSERT_TRUE(json.isOpened());
  std::map<std::string, std::string> text = textEntries(folder / "summary.txt");
  std::size_t compared = 0;
  const auto compare = [&](const auto& self, const cv::FileNode& node, const std::string& prefix) -> void {
    for (const cv::FileNode& child : node) {
      const std::string key = prefix + child.name();
      if (child.isMap()) {
        self(self, child, key + ".");
      } else if (child.isSeq()) {
        const std::string item = key.substr(0, key.size() - 1);  // patterns: pattern0, pattern1, ...
        for (std::size_t i = 0; i < child.size(); ++i)
          self(self, child[static_cast<int>(i)], item + std::to_string(i) + ".");
      } else {
        ++compared;
        const auto line = text.find(key);
        ASSERT_NE(line, text.end()) << key << " is missing from summary.txt";
        if (child.isString()) {
          EXPECT_EQ(line->second, static_cast<std::string>(child)) << key;
        } else {
          const double value = static_cast<double>(child);
          EXPECT_NEAR(std::stod(line->second), value, 1e-5 * std::max(1.0, std::abs(value))) << key;
        }
        text.erase(line);
      }
    }
  };
  compare(compare, json.root(), "");
  EXPECT_GT(compared, 10u);
  for (const auto& [key, value] : text) ADD_FAILURE() << key << " is in summary.txt only";
}

class DemoTest : public tools_test::FolderTest {
 protected:
  tools_test::ProgramRun demo(const std::string& arguments) const {
    return runProgram(kDemo + " --scene --out " + quoted(dir) + " " + arguments, {{"TOBREL_VIRTUAL_CAMERAS", ""}});
  }

  // The summary in `folder` (default: the output folder) within `bounds`.
  void expectWithin(const Bounds& bounds, int frames, const fs::path& folder = {}) const {
    cv::FileStorage summary(((folder.empty() ? dir : folder) / "summary.json").string(), cv::FileStorage::READ);
    ASSERT_TRUE(summary.isOpened());
    EXPECT_EQ(static_cast<int>(summary["frames"]), frames);
    EXPECT_EQ(static_cast<int>(summary["failed_detections"]), 0);
    EXPECT_EQ(static_cast<int>(summary["truth"]), 1);
    // Most frames are compared: frames that changed during a detection are
    // set aside, a quarter of them or more in the sanitizer builds on a busy
    // machine.
    EXPECT_GE(static_cast<int>(summary["frames_compared"]), frames / 2);
    EXPECT_GT(static_cast<int>(summary["visible"]), frames * 2);
    EXPECT_GE(static_cast<double>(summary["detection_rate"]), bounds.detectionRate);
    EXPECT_LE(static_cast<double>(summary["corner_error_px"]["mean"]), bounds.meanCorner);
    EXPECT_LE(static_cast<double>(summary["corner_error_px"]["worst"]), bounds.worstCorner);
    EXPECT_LE(static_cast<double>(summary["position_error_percent"]["mean"]), bounds.meanPosition);
    EXPECT_LE(static_cast<double>(summary["position_error_percent"]["worst"]), bounds.worstPosition);
    EXPECT_LE(static_cast<double>(summary["rotation_error_deg"]["mean"]), bounds.meanRotation);
    EXPECT_LE(static_cast<double>(summary["rotation_error_deg"]["worst"]), bounds.worstRotation);
    const cv::FileNode patterns = summary["patterns"];
    ASSERT_EQ(patterns.size(), 3u);
    for (const cv::FileNode& pattern : patterns) {
      EXPECT_GT(static_cast<int>(pattern["found_visible"]), 0) << static_cast<std::string>(pattern["file"]);
    }
    expectOneSummary(folder.empty() ? dir : folder);
  }
};

TEST_F(DemoTest, AdaptivePathFindsTheSceneWithinBounds) {
  const auto run = demo("--frames 40");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  expectWithin({0.95, 0.8, 3.0, 2.5, 6.0, 2.0, 8.0}, 40);
  EXPECT_TRUE(fs::is_regular_file(dir / "threshold.png"));
  int annotated = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    annotated += entry.path().filename().string().starts_with("frame-") ? 1 : 0;
  }
  EXPECT_EQ(annotated, 4);
  // The run went through the whole host sequence.
  EXPECT_NE(run.output.find("Modes of tobrel scene"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Teardown"), std::string::npos) << run.output;
}

TEST_F(DemoTest, FixedPathOnAGreyStreamFindsTheSceneWithinBounds) {
  const auto run = demo("--frames 40 --path fixed --threshold 100 --annotated 1");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  expectWithin({0.95, 1.2, 3.0, 3.0, 7.0, 2.0, 8.0}, 40);
  cv::FileStorage summary((dir / "summary.json").string(), cv::FileStorage::READ);
  EXPECT_EQ(static_cast<std::string>(summary["path"]), "fixed");
}

TEST_F(DemoTest, BothTrackingModesWriteTheirOwnOutputsAndTheRefinedOnesLieCloser) {
  const auto run = demo("--frames 40 --tracking both --annotated 1");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The refined mode's corners, positions and rotations, well inside the
  // exact mode's bounds.
  expectWithin({0.95, 0.8, 3.0, 2.5, 6.0, 2.0, 8.0}, 40, dir / "exact");
  expectWithin({0.95, 0.15, 1.0, 0.3, 1.5, 0.3, 3.0}, 40, dir / "refined");
  std::map<std::string, std::set<long long>> sceneFrames;
  for (const char* mode : {"exact", "refined"}) {
    cv::FileStorage summary((dir / mode / "summary.json").string(), cv::FileStorage::READ);
    EXPECT_EQ(static_cast<std::string>(summary["tracking"]), mode);
    EXPECT_TRUE(fs::is_regular_file(dir / mode / "results.csv")) << mode;
    EXPECT_NE(run.output.find(std::string(mode) + " tracking"), std::string::npos) << run.output;
    // The scene's frame numbers (second column) of the results.
    std::ifstream csv(dir / mode / "results.csv");
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) {
      const auto first = line.find(',');
      sceneFrames[mode].insert(std::stoll(line.substr(first + 1, line.find(',', first + 1) - first - 1)));
    }
  }
  // Both modes saw the same frames of the scene (a frame may fall between
  // two detections now and then).
  std::vector<long long> common;
  std::set_intersection(sceneFrames["exact"].begin(), sceneFrames["exact"].end(), sceneFrames["refined"].begin(),
                        sceneFrames["refined"].end(), std::back_inserter(common));
  EXPECT_GE(common.size(), sceneFrames["exact"].size() * 3 / 4)
      << "exact frames " << *sceneFrames["exact"].begin() << "..., refined " << *sceneFrames["refined"].begin();
}

// --board: the scene camera shows the board, and each mode's summary gives
// the board's error against the scene's truth; the refined board lies far
// closer.
TEST_F(DemoTest, TracksABoardAndComparesItWithTheScenesTruth) {
  std::ofstream board(dir / "board.dat");
  board << "3\n";
  const char* names[] = {"tobrel-a.patt", "tobrel-b.patt", "tobrel-c.patt"};
  const double x[] = {0, 65, 130}, y[] = {0, -40, 0};
  for (int i = 0; i < 3; ++i) {
    board << (kData / "patterns" / names[i]).string() << "\n50\n0 0\n1 0 0 " << x[i] << "\n0 1 0 " << y[i]
          << "\n0 0 1 0\n";
  }
  board.close();
  const auto run = demo("--frames 40 --tracking both --annotated 0 --board " + quoted(dir / "board.dat"));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  double mean[2][2] = {};
  for (int m = 0; m < 2; ++m) {
    const std::string mode = m == 0 ? "exact" : "refined";
    cv::FileStorage summary((dir / mode / "summary.json").string(), cv::FileStorage::READ);
    ASSERT_TRUE(summary.isOpened()) << mode;
    const cv::FileNode boards = summary["boards"];
    ASSERT_EQ(boards.size(), 1u) << mode;
    EXPECT_GE(static_cast<int>(boards[0]["frames_found"]), 36) << mode;
    // A frame that changed during a detection is set aside; in the
    // sanitizer builds on a busy machine that is a quarter of them or more.
    EXPECT_GE(static_cast<int>(boards[0]["frames_compared"]), 20) << mode;
    mean[m][0] = static_cast<double>(boards[0]["position_error_percent"]["mean"]);
    mean[m][1] = static_cast<double>(boards[0]["rotation_error_deg"]["mean"]);
    // The board's truth says nothing of single markers: no figures for them,
    // rather than zeros that would read as measured.
    EXPECT_EQ(static_cast<int>(summary["truth"]), 1) << mode;
    EXPECT_TRUE(summary["patterns"][0]["visible"].empty()) << mode;
    EXPECT_TRUE(summary["patterns"][0]["detection_rate"].empty()) << mode;
    EXPECT_FALSE(summary["patterns"][0]["frames_found"].empty()) << mode;
    for (const char* figure : {"visible", "detection_rate", "corner_error_px", "position_error_mm",
                               "position_error_percent", "rotation_error_deg"}) {
      EXPECT_TRUE(summary[figure].empty()) << mode << ": " << figure;
    }
    expectOneSummary(dir / mode);
  }
  EXPECT_LE(mean[0][0], 3.0);
  EXPECT_LE(mean[1][0], 0.1);
  EXPECT_LE(mean[1][1], 0.3);
  EXPECT_LT(mean[1][0], mean[0][0] / 5);
  EXPECT_LT(mean[1][1], mean[0][1] / 5);
  EXPECT_NE(run.output.find("board 0 board.dat: found in"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("wholly visible"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("detection rate"), std::string::npos) << run.output;
}

TEST_F(DemoTest, RefusesWithAClearMessage) {
  std::ofstream(dir / "bad.patt") << "not a pattern";
  struct Case {
    std::string arguments;
    int exitCode;
    const char* message;
  };
  const Case cases[] = {
      {"--camera-file " + quoted(dir / "missing.dat"), 1, "camera file missing"},
      {"--camera-file " + quoted(dir / "bad.patt"), 1, "camera file unreadable"},
      {"--camera-file " + quoted(kReadme), 1, "is not a camera parameter file"},
      {"--marker-width 0", 2, "--marker-width must be a number from 0.001 to 1e+06"},
      {"--pattern " + quoted(dir / "missing.patt"), 1, "pattern file missing"},
      {"--pattern " + quoted(dir / "bad.patt"), 1, "pattern unreadable"},
      {"--board " + quoted(dir / "missing.dat"), 1, "board unreadable: the board file"},
      {"--device 7 --frames 1", 1, "no camera 7"},
      {"--mode 99 --frames 1", 1, "no mode 99"},
      {"--path sideways", 2, "--path must be adaptive or fixed"},
      {"--tracking fast", 2, "--tracking must be exact, refined or both"},
      {"--frames 0", 2, "--frames"},
      {"--block-size 40", 2, "odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = demo(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // One line says why (besides what the run printed on its way).
    if (c.exitCode == 1) EXPECT_EQ(occurrences(run.output, "tobrel-demo:"), 1) << run.output;
  }
}

// A camera named by the user without a truth file: the summary counts what
// was found and claims no rates or errors.
TEST_F(DemoTest, WithoutATruthTheSummaryShowsNoErrorFigures) {
  const auto run = runProgram(kDemo + " --out " + quoted(dir) + " --frames 20 --annotated 0",
                              {{"TOBREL_VIRTUAL_CAMERAS", "Scene without truth|tobrelscenesrc|640x480@30"}});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("detection rate"), std::string::npos) << run.output;
  cv::FileStorage summary((dir / "summary.json").string(), cv::FileStorage::READ);
  ASSERT_TRUE(summary.isOpened());
  EXPECT_EQ(static_cast<int>(summary["truth"]), 0);
  for (const char* key : {"detection_rate", "visible", "corner_error_px", "rotation_error_deg", "frames_compared"}) {
    EXPECT_TRUE(summary[key].empty()) << key;
  }
  const cv::FileNode patterns = summary["patterns"];
  ASSERT_EQ(patterns.size(), 3u);
  EXPECT_GT(static_cast<int>(patterns[0]["frames_found"]), 10);
  EXPECT_TRUE(patterns[0]["detection_rate"].empty());
  const std::string text = tools_test::fileText(dir / "summary.txt");
  EXPECT_EQ(text.find("detection_rate"), std::string::npos) << text;
  EXPECT_EQ(text.find("error"), std::string::npos) << text;
  EXPECT_NE(text.find("pattern0.frames_found"), std::string::npos) << text;
  expectOneSummary(dir);
}

// A camera file for 16:9 on a 4:3 mode: the tracker scales by the width alone.
TEST_F(DemoTest, WarnsWhenTheCameraFileHasAnotherAspectRatio) {
  const auto written =
      runProgram(std::string(TOBREL_CPARAM) + " write " + quoted(dir / "wide.dat") + " --size 1280x720 --focal 1000");
  ASSERT_EQ(written.exitCode, 0) << written.output;
  auto run = demo("--frames 2 --annotated 0 --camera-file " + quoted(dir / "wide.dat"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("warning: the camera file is for 1280 x 720, the mode is 640 x 480"), std::string::npos)
      << run.output;
  run = demo("--frames 2 --annotated 0");
  EXPECT_EQ(run.output.find("aspect ratio"), std::string::npos) << run.output;
}

// The README's first command: no options, no camera, no virtual cameras named.
TEST_F(DemoTest, WithoutACameraRunsTheEmbeddedDefault) {
  const auto run =
      runProgram(kDemo + " --out " + quoted(dir) + " --frames 5", {{"TOBREL_VIRTUAL_CAMERAS", std::nullopt}});
  if (run.output.find("No camera attached") == std::string::npos) GTEST_SKIP() << "a system camera is attached";
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Using tobrel scene"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("detection rate"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::is_regular_file(dir / "scene-truth.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir / "results.csv"));
}

TEST_F(DemoTest, RefusesWhenNoCameraIsNamed) {
  // A virtual camera list that names nothing usable, and no system camera.
  const auto run =
      runProgram(kDemo + " --out " + quoted(dir) + " --frames 1", {{"TOBREL_VIRTUAL_CAMERAS", "broken entry"}});
  if (run.output.find("Cameras:") != std::string::npos) GTEST_SKIP() << "a system camera is attached";
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("no camera"), std::string::npos) << run.output;
}

}  // namespace
