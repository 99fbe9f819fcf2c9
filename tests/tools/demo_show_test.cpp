// tobrel-demo --show in a real window on a virtual X server: the annotated
// picture with the frame's timing, the threshold view after the t key, and
// q ending the run; judged from screenshots of the server.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/tools/run_program.h"

namespace {

namespace fs = std::filesystem;
using tools_test::quoted;
using tools_test::runProgram;

const std::string kDemo = TOBREL_DEMO;

bool onPath(const char* program) { return runProgram(std::string("command -v ") + program).exitCode == 0; }

// Pixels drawn in the annotation's green outline.
int greenPixels(const cv::Mat& bgr) {
  int count = 0;
  for (auto it = bgr.begin<cv::Vec3b>(); it != bgr.end<cv::Vec3b>(); ++it) {
    const cv::Vec3b& p = *it;
    if (p[1] > 170 && p[0] < 130 && p[2] < 130) ++count;
  }
  return count;
}

// Pixels whose channels differ: anything but a grey picture.
int colouredPixels(const cv::Mat& bgr) {
  int count = 0;
  for (auto it = bgr.begin<cv::Vec3b>(); it != bgr.end<cv::Vec3b>(); ++it) {
    const cv::Vec3b& p = *it;
    if (std::abs(p[0] - p[1]) > 12 || std::abs(p[1] - p[2]) > 12) ++count;
  }
  return count;
}

class DemoShowTest : public tools_test::FolderTest {
 protected:
  void SetUp() override {
    for (const char* program : {"Xvfb", "xwd", "xwdtopnm", "xdotool"}) {
      if (!onPath(program)) GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
    }
    // Xvfb picks a free display itself and writes its number to the pipe once
    // it accepts connections: a number of our own could be another server's.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    server = fork();
    if (server == 0) {
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(ready[1]);
    ASSERT_GT(server, 0);
    std::string number;
    char c = 0;
    // Xvfb writes once it is up, and closes the pipe when it fails to start.
    pollfd up{ready[0], POLLIN, 0};
    while (poll(&up, 1, 30000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display = ":" + number;
  }

  void TearDown() override {
    stopServer();
    tools_test::FolderTest::TearDown();
  }

 public:
  void stopServer() {
    if (server <= 0) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    server = -1;
  }

 protected:
  std::string onDisplay(const std::string& command) const { return "DISPLAY=" + display + " " + command; }

  cv::Mat screenshot(const std::string& name) const {
    const fs::path file = dir / (name + ".pnm");
    // xwdtopnm's notes go nowhere, not into the picture.
    const auto run = runProgram("{ " + onDisplay("timeout 20 xwd -root -silent") + " | xwdtopnm > " + quoted(file) +
                                "; } 2>/dev/null");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return cv::imread(file.string(), cv::IMREAD_COLOR);
  }

  // Screenshots every half second until `ready` holds, 30 seconds at most;
  // the last one taken.
  template <typename Ready>
  cv::Mat screenshotWhen(const std::string& name, Ready ready) const {
    cv::Mat shot;
    for (int attempt = 0; attempt < 60; ++attempt) {
      shot = screenshot(name);
      if (!shot.empty() && ready(shot)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return shot;
  }

  std::string display;
  pid_t server = -1;
};

TEST_F(DemoShowTest, WindowShowsTheTrackedPictureAndTheThresholdView) {
  auto demo = std::async(std::launch::async, [&] {
    return runProgram(onDisplay("TOBREL_VIRTUAL_CAMERAS= timeout 120 " + kDemo +
                                " --scene --show --frames 3000 --out " + quoted(dir / "out")));
  });
  // However the test ends, the server goes and the demo with it.
  struct ServerStop {
    DemoShowTest& test;
    ~ServerStop() { test.stopServer(); }
  } stop{*this};
  const auto window = runProgram(onDisplay("timeout 30 xdotool search --sync --name tobrel-demo"));
  ASSERT_EQ(window.exitCode, 0) << window.output;
  const std::string id = window.output.substr(0, window.output.find('\n'));
  // The window shows tracked frames soon after it opens (later in a slow build).
  const cv::Mat picture = screenshotWhen("picture", [](const cv::Mat& shot) { return greenPixels(shot) > 200; });
  ASSERT_FALSE(picture.empty());
  cv::imwrite((dir / "picture.png").string(), picture);
  EXPECT_GT(greenPixels(picture), 200) << "no marker outline in the window";

  ASSERT_EQ(runProgram(onDisplay("xdotool windowfocus --sync " + id + " key t")).exitCode, 0);
  const cv::Mat threshold = screenshotWhen("threshold", [](const cv::Mat& shot) { return greenPixels(shot) == 0; });
  ASSERT_FALSE(threshold.empty());
  cv::imwrite((dir / "threshold.png").string(), threshold);
  // The threshold view is grey: no outline, no coloured pixels but the timing line's.
  EXPECT_EQ(greenPixels(threshold), 0);
  EXPECT_LT(colouredPixels(threshold), colouredPixels(picture) / 4);

  ASSERT_EQ(runProgram(onDisplay("xdotool windowfocus --sync " + id + " key q")).exitCode, 0);
  const auto run = demo.get();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  cv::FileStorage summary((dir / "out" / "summary.json").string(), cv::FileStorage::READ);
  ASSERT_TRUE(summary.isOpened());
  EXPECT_LT(static_cast<int>(summary["frames"]), 3000) << "q did not end the run";
}

TEST(DemoShow, RefusesWithoutADisplay) {
  const auto run = runProgram("env -u DISPLAY -u WAYLAND_DISPLAY TOBREL_VIRTUAL_CAMERAS= " + kDemo +
                              " --scene --show --frames 1 --out " + quoted(fs::path(testing::TempDir()) / "noshow"));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("--show needs a display"), std::string::npos) << run.output;
  const auto unreachable =
      runProgram("DISPLAY=:999 TOBREL_VIRTUAL_CAMERAS= " + kDemo + " --scene --show --frames 1 --out " +
                 quoted(fs::path(testing::TempDir()) / "noshow"));
  EXPECT_EQ(unreachable.exitCode, 1) << unreachable.output;
  EXPECT_NE(unreachable.output.find("cannot reach the display :999"), std::string::npos) << unreachable.output;
}

}  // namespace
