/*
 * Checks opening a path for output: a new or regular file is opened empty, and other targets are
 * refused with a fault. A test asks twice about each target, first with the query that opens no
 * stream, then with the open itself, and both must give the same fault. Afterwards it looks at the
 * file system to see what was written or left alone.
 */
#include "platform/output_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tests/support/fifo.h"

namespace platform {
namespace {

class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) / ("tobrel-output-" + std::to_string(platform::processId()) + "-" +
                                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A missing file and an empty one both read as "" here, so this alone does not prove that a file
  // exists.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_;
};

TEST_F(OutputFileTest, WritesANewFileAndEmptiesARegularOne) {
  const std::string existing = path("old.txt");
  std::ofstream(existing, std::ios::binary) << "a longer old text";
  for (const std::string& target : {path("new.txt"), existing}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(outputPathFault(target), OutputFileFault::kNone);
    // Starts at a value other than the expected one, so a call that does not set it fails the
    // test.
    OutputFileFault fault = OutputFileFault::kCannotOpen;
    OutputStream stream = openOutputFile(target, &fault);
    ASSERT_TRUE(stream);
    EXPECT_EQ(fault, OutputFileFault::kNone);
    EXPECT_GE(std::fputs("new\n", stream.get()), 0);
    // The text may wait in the stream's buffer until this closes the file, and the read needs it
    // written. The old text has 17 characters and the new one 4, so without emptying, 13 old ones
    // would remain.
    stream.reset();
    EXPECT_EQ(read(target), "new\n");
  }
}

TEST_F(OutputFileTest, RefusesWhatIsNotARegularFileWithoutBlockingOrChangingIt) {
  TOBREL_NEEDS_FIFOS();
  // Opening a FIFO for writing blocks until a reader comes.
  tobrel::test::Fifo fifo(path("pipe"));
  ASSERT_TRUE(fifo.made());
  for (const std::string& target : {fifo.path(), dir_.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(outputPathFault(target), OutputFileFault::kNotARegularFile);
    OutputFileFault fault = OutputFileFault::kNone;
    EXPECT_FALSE(openOutputFile(target, &fault));
    EXPECT_EQ(fault, OutputFileFault::kNotARegularFile);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo.path()));
}

TEST_F(OutputFileTest, RefusesAFolderAndAPathThatCannotBeCreated) {
  const struct {
    std::string path;
    OutputFileFault fault;
  } cases[] = {
      {dir_.string(), OutputFileFault::kNotARegularFile},
      {path("missing-folder/file.txt"), OutputFileFault::kCannotOpen},
      {"", OutputFileFault::kCannotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(outputPathFault(c.path), c.fault);
    OutputFileFault fault = OutputFileFault::kNone;
    EXPECT_FALSE(openOutputFile(c.path, &fault));
    EXPECT_EQ(fault, c.fault);
  }
  // A refused open must not create the parent folder either.
  EXPECT_FALSE(std::filesystem::exists(path("missing-folder")));
}

}  // namespace
}  // namespace platform
