// The tools on a full disk: each output is written whole or not at all, the
// file it would replace survives, and the failure is one line.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using tools_test::quoted;
using tools_test::runProgram;

// Runs the command line tools with their output on a 256 KiB tmpfs that is already full, and
// judges them by exit code, message and what the disk holds afterwards. SetUp mounts the disk
// inside the test's folder, puts three old files on it and lets a filler take the rest. The tests
// then start the tools as separate processes, and TearDown unmounts before the base class removes
// the folder. Where the mount is refused the tests are skipped.
const fs::path kData = TOBREL_DATA_DIR_FOR_TESTS;
const std::string kMkpatt = TOBREL_MKPATT;
const std::string kCparam = TOBREL_CPARAM;
const std::string kCalibrate = TOBREL_CALIBRATE;
const std::string kDemo = TOBREL_DEMO;

// A small tmpfs mounted for the test and filled to the last byte.
class FullDiskTest : public tools_test::FolderTest {
 protected:
  void SetUp() override {
    full = dir / "full";
    fs::create_directories(full);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs to fill (" << std::strerror(errno)
                   << "); a full disk needs root and a mount namespace that allows it";
    }
    mounted = true;
    // Files the tools would replace, written while there is room.
    std::ofstream(full / "old.patt") << "old pattern";
    std::ofstream(full / "old.dat") << "old camera";
    std::ofstream(full / "old.png") << "old picture";
    fill();
  }

  // Fills the disk to the last byte.
  void fill() {
    std::ofstream filler(full / "filler", std::ios::binary | std::ios::app);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
    filler.clear();
    while (filler.put('x')) {
    }
  }

  void TearDown() override {
    // Must come before the base TearDown, whose remove_all cannot delete a folder that is still a
    // mount point. MNT_DETACH takes the mount out of the tree even while a file on it is open.
    if (mounted) ::umount2(full.c_str(), MNT_DETACH);
    tools_test::FolderTest::TearDown();
  }

  fs::path full;
  bool mounted = false;
};

TEST_F(FullDiskTest, EveryOutputIsWholeOrAbsent) {
  const fs::path pattern = kData / "patterns" / "tobrel-a.patt";
  const fs::path picture = kData / "patterns" / "tobrel-a.png";
  struct Case {
    std::string command;
    const char* target;  // in the full folder; "old.*" existed before
  };
  const Case cases[] = {
      {kMkpatt + " make " + quoted(picture) + " " + quoted(full / "new.patt"), "new.patt"},
      {kMkpatt + " make " + quoted(picture) + " " + quoted(full / "old.patt"), "old.patt"},
      {kMkpatt + " print " + quoted(pattern) + " " + quoted(full / "old.png"), "old.png"},
      {kMkpatt + " print " + quoted(pattern) + " " + quoted(full / "new.pdf"), "new.pdf"},
      {kCparam + " write " + quoted(full / "new.dat") + " --size 640x480 --focal 600", "new.dat"},
      {kCparam + " write " + quoted(full / "old.dat") + " --size 640x480 --focal 600", "old.dat"},
      {kCalibrate + " board " + quoted(full / "board.png"), "board.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // An empty text stands for "was not there", which works because the old files all have
    // content.
    const std::string before = fs::exists(full / c.target) ? tools_test::fileText(full / c.target) : "";
    const auto run = runProgram(c.command);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    if (before.empty()) {
      EXPECT_FALSE(fs::exists(full / c.target));
    } else {
      EXPECT_EQ(tools_test::fileText(full / c.target), before);
    }
  }
  // No temporary file is left behind.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(full)) {
    ++files;
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  // Catches a leftover under any other name too. A fourth old file in SetUp changes this number.
  EXPECT_EQ(files, 4);  // the three old files and the filler
}

TEST_F(FullDiskTest, DemoWritesNoHalfSummary) {
  const auto run =
      runProgram("TOBREL_VIRTUAL_CAMERAS= " + kDemo + " --scene --frames 3 --out " + quoted(full / "demo"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("tobrel-demo: cannot write"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
  for (const char* name : {"summary.json", "summary.txt", "results.csv", "threshold.png"}) {
    EXPECT_FALSE(fs::exists(full / "demo" / name)) << name;
  }
}

// The scene camera's truth of the last run survives a run whose truth the
// disk cannot hold, and no part of the new one is left beside it.
TEST_F(FullDiskTest, DemoKeepsTheLastSceneTruth) {
  fs::remove(full / "filler");
  fs::create_directories(full / "demo");
  std::ofstream(full / "demo" / "scene-truth.txt") << "# the last run's truth\n";
  fill();
  const auto run =
      runProgram("TOBREL_VIRTUAL_CAMERAS= " + kDemo + " --scene --frames 3 --out " + quoted(full / "demo"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  std::ifstream truth(full / "demo" / "scene-truth.txt");
  std::string line;
  EXPECT_TRUE(std::getline(truth, line));
  EXPECT_EQ(line, "# the last run's truth");
  for (const auto& entry : fs::directory_iterator(full / "demo")) {
    EXPECT_EQ(entry.path().filename().string().find(".scene-truth"), std::string::npos) << entry.path();
  }
}

}  // namespace
