// tobrel-probe run as a user runs it: its options and a short stream from a
// virtual camera.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/tools/run_program.h"

namespace {

using tools_test::runProgram;

// Runs the probe program through the shell and judges it from outside, by its exit code and by
// phrases in its combined output. The camera list goes in through an environment variable that
// runProgram restores after each run, so a test sees just the cameras it names. The option table
// expects 0 for help, 2 for a bad command line and 1 when the arguments are fine but the camera
// cannot be had.
const std::string kProbe = TOBREL_PROBE;
// Name, GStreamer source and mode, separated by bars; the name and 160x120@30 come back in the
// listing checked below.
const std::vector<tools_test::EnvironmentSetting> kCamera = {
    {"TOBREL_VIRTUAL_CAMERAS", "Probe test|videotestsrc is-live=true|160x120@30"}};

TEST(Probe, OptionsAreCheckedAndExplained) {
  struct Case {
    const char* arguments;
    int exitCode;
    const char* message;
  };
  // The last case parses correctly and fails later: one camera is listed, so number 5 does not
  // exist.
  const Case cases[] = {
      {"--help", 0, "Usage: tobrel-probe"},
      {"--device abc", 2, "--device must be a whole number"},
      {"--device -1", 2, "--device must be a whole number"},
      {"--seconds 0", 2, "--seconds must be"},
      {"--seconds", 2, "--seconds needs a value"},
      {"--colour", 2, "unknown option --colour"},
      {"extra", 2, "unexpected argument extra"},
      {"--device 5 --seconds 0.2", 1, "Could not connect camera 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto run = runProgram(kProbe + " " + c.arguments, kCamera);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

TEST(Probe, StreamsFromTheCameraItLists) {
  const auto run = runProgram(kProbe + " --seconds 1 --grey", kCamera);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("0: Probe test"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("mode 0: 160 x 120, 30 Hz"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Streaming grey from Probe test"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("frames per second"), std::string::npos) << run.output;
}

TEST(Probe, AStillSourceIsCountedFrameByFrame) {
  // Every frame of a still is the same picture: told apart by the library's
  // frame count, they arrive at the mode's rate.
  const auto run =
      runProgram(kProbe + " --seconds 2", {{"TOBREL_VIRTUAL_CAMERAS", "Still|videotestsrc pattern=white|160x120@30"}});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::smatch rate;
  ASSERT_TRUE(std::regex_search(run.output, rate, std::regex("([0-9.]+) frames per second"))) << run.output;
  // The bounds are wide around the mode's 30 Hz to allow for start-up and load, yet a count that
  // dropped repeated pictures would fall below 20.
  EXPECT_GT(std::stod(rate[1]), 20.0) << run.output;
  EXPECT_LT(std::stod(rate[1]), 40.0) << run.output;
}

TEST(Probe, CamerasThatWereAllSkippedPointAtTheReason) {
  const auto run =
      runProgram(kProbe + " --seconds 0.2", {{"TOBREL_VIRTUAL_CAMERAS", "Broken|nosuchelement|160x120@30"}});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("No camera found"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("GST_DEBUG=tobrel-devices:4"), std::string::npos) << run.output;
}

}  // namespace
