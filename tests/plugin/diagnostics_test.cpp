// The library's diagnostics: nothing is printed unless GStreamer is asked
// for the tobrel categories, and then each skipped camera or failed pipeline
// says why.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/tools/run_program.h"

namespace {

using tools_test::runProgram;

// A usable camera first (it is listed last, so device 0), then the entries
// under test.
std::string hostRun(const std::string& entries, const std::string& debug) {
  // Semicolons separate cameras and bars separate the fields name, source and modes.
  const std::string cameras = entries + ";Good|videotestsrc is-live=true|32x24@30";
  // Empty text becomes no value for GST_DEBUG instead of an empty one.
  const std::optional<std::string> level = debug.empty() ? std::nullopt : std::optional<std::string>(debug);
  // GStreamer reads GST_DEBUG when it is initialised, so each run gets its own process. Colours
  // are off because escape codes could split the text the tests search for.
  const tools_test::ProgramRun run =
      runProgram(QUIET_HOST, {{"GST_DEBUG", level}, {"GST_DEBUG_NO_COLOR", "1"}, {"TOBREL_VIRTUAL_CAMERAS", cameras}});
  // ASSERT_EQ would not compile in a function that returns a value, so a failed run is noted and
  // its output still goes to the caller.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  return run.output;
}

struct SkippedEntry {
  // This becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  const char* entry;
  const char* reason;  // what the log says
};

// Without this, googletest would print the struct as raw bytes, which here are pointers.
void PrintTo(const SkippedEntry& c, std::ostream* os) { *os << c.name; }

class SkippedEntries : public testing::TestWithParam<SkippedEntry> {};

// The comparison is with all the output, so a single stray line from the host program fails it
// too.
TEST_P(SkippedEntries, AreSilentByDefault) { EXPECT_EQ(hostRun(GetParam().entry, ""), ""); }

TEST_P(SkippedEntries, SayWhyWithTheDebugCategoryOn) {
  // Level 4 is GStreamer's INFO, and the wildcard takes in every category whose name begins with
  // tobrel.
  const std::string log = hostRun(GetParam().entry, "tobrel*:4");
  EXPECT_NE(log.find(GetParam().reason), std::string::npos) << log;
  // One bad entry must not cost the host the cameras listed after it.
  EXPECT_NE(log.find("lists the virtual camera \"Good\""), std::string::npos) << log;
}

// Each entry is meant to fail for one reason. BadMode puts the valid 8x8@30 before 0x8, so one
// wrong mode is enough to skip a camera, and EmptyName holds a space, so a blank name counts as
// empty.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SkippedEntries,
    testing::Values(SkippedEntry{"TwoFields", "Broken|videotestsrc", "does not have three fields"},
                    SkippedEntry{"EmptyName", " |videotestsrc|8x8@30", "the name is empty"},
                    SkippedEntry{"BadMode", "Cam|videotestsrc|8x8@30,0x8", "the mode \"0x8\" is not"},
                    SkippedEntry{"UnknownElement", "Cam|nosuchelement|8x8@30", "does not parse"},
                    SkippedEntry{"ASinkAsSource", "Cam|fakesink|8x8@30", "could not link fakesink"},
                    SkippedEntry{"PropertyOutOfRange", "Cam|tobrelscenesrc markers=9|8x8@30",
                                 "sets tobrelscenesrc markers=9, outside the property's range"},
                    SkippedEntry{"MissingFile", "Cam|filesrc location=/nonexistent/x.png ! pngdec ! imagefreeze|8x8@30",
                                 "reads /nonexistent/x.png, which cannot be read"},
                    SkippedEntry{"ChildPropertyOutOfRange",
                                 "Cam|uridecodebin uri=file:///nonexistent/x.mp4 source::num-buffers=-5|8x8@30",
                                 "sets uridecodebin source::num-buffers=-5, outside the property's range"},
                    SkippedEntry{"FilePatternOfAString",
                                 "Cam|multifilesrc location=/tmp/%s.png ! pngdec ! imagefreeze|8x8@30",
                                 "reads files named by /tmp/%s.png, which is not a pattern of one number"}),
    [](const testing::TestParamInfo<SkippedEntry>& info) { return std::string(info.param.name); });

TEST(Diagnostics, AVirtualCameraReadingAFifoIsSkipped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFOs";
#else
  // Opening a FIFO without a writer blocks: the pipeline would hang in the
  // host's connect.
  const std::string fifo = testing::TempDir() + "tobrel-camera-fifo-" + std::to_string(getpid());
  // This has to stop the test on failure: a path that does not exist is reported with the same
  // words, so the checks below could pass without any FIFO.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string log = hostRun("Cam|filesrc location=" + fifo + " ! pngdec ! imagefreeze|8x8@30", "tobrel*:4");
  unlink(fifo.c_str());
  EXPECT_NE(log.find("reads " + fifo + ", which cannot be read"), std::string::npos) << log;
  EXPECT_NE(log.find("lists the virtual camera \"Good\""), std::string::npos) << log;
#endif
}

TEST(Diagnostics, AFailedPipelineSaysWhy) {
  // Device 0: a source that parses but whose data are no video.
  const std::string entries = "Good|videotestsrc is-live=true|32x24@30;Formless|fakesrc|32x24@30";
  // hostRun is not used because it appends Good at the end, which would make that camera device 0
  // in place of Formless. The exit code is left unchecked here.
  const tools_test::ProgramRun run = runProgram(
      QUIET_HOST, {{"GST_DEBUG", "tobrel*:4"}, {"GST_DEBUG_NO_COLOR", "1"}, {"TOBREL_VIRTUAL_CAMERAS", entries}});
  // The log must name the element that failed, and the next check wants the end of streaming
  // reported as well.
  EXPECT_NE(run.output.find("the capture pipeline failed in fakesrc"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("streaming stopped"), std::string::npos) << run.output;
}

}  // namespace
