/*
 * Checks reading a file into memory under a byte limit, either whole or as a prefix. The fixture
 * gives a test its own directory, where it writes small files and then judges a read by three
 * results together: the fault, the size and the bytes. The size is the file's full length even
 * when the bytes are withheld or cut short. What is refused must be refused promptly, so the tests
 * include things that would block or never end.
 */
#include "platform/input_file.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tests/support/fifo.h"

namespace platform {
namespace {

class InputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) / ("tobrel-input-" + std::to_string(platform::processId()) + "-" +
                                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The temporary stream closes at the end of its statement, so the file is complete before the
  // path is handed out. Binary mode keeps the byte count equal to the text's length on Windows.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string text(const InputFile& file) { return {file.bytes.begin(), file.bytes.end()}; }
  std::filesystem::path dir_;
};

TEST_F(InputFileTest, ReadsARegularFileWithinTheLimit) {
  const std::string path = write("ten.txt", "0123456789");
  // The limit is inclusive: a file of 10 bytes passes at 10.
  for (const std::size_t limit : {10u, 11u, 1000u}) {
    const InputFile file = readInputFile(path, limit);
    EXPECT_EQ(file.fault, InputFileFault::kNone);
    EXPECT_EQ(file.size, 10u);
    EXPECT_EQ(text(file), "0123456789");
  }
  const InputFile empty = readInputFile(write("empty.txt", ""), 0);
  EXPECT_EQ(empty.fault, InputFileFault::kNone);
  EXPECT_TRUE(empty.bytes.empty());
}

TEST_F(InputFileTest, RefusesALargerFileUnreadButReadsAPrefixOfIt) {
  const std::string path = write("ten.txt", "0123456789");
  const InputFile whole = readInputFile(path, 9);
  EXPECT_EQ(whole.fault, InputFileFault::kTooLarge);
  EXPECT_EQ(whole.size, 10u);
  EXPECT_TRUE(whole.bytes.empty());

  const InputFile prefix = readInputFilePrefix(path, 4);
  EXPECT_EQ(prefix.fault, InputFileFault::kNone);
  EXPECT_EQ(prefix.size, 10u);
  EXPECT_EQ(text(prefix), "0123");
  EXPECT_EQ(text(readInputFilePrefix(path, 40)), "0123456789");

  // A sparse file of 1 GiB: refused from its size alone.
  const std::string huge = (dir_ / "huge.bin").string();
  std::filesystem::resize_file(write("huge.bin", ""), 1ull << 30);
  const InputFile refused = readInputFile(huge, 65536);
  EXPECT_EQ(refused.fault, InputFileFault::kTooLarge);
  EXPECT_EQ(refused.size, 1ull << 30);
}

TEST_F(InputFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TOBREL_NEEDS_FIFOS();
  tobrel::test::Fifo fifo((dir_ / "pipe").string());
  ASSERT_TRUE(fifo.made());
  // Opening it blocks until a writer comes; reading, until one writes.
  EXPECT_EQ(readInputFile(fifo.path(), 100).fault, InputFileFault::kNotARegularFile);
  EXPECT_EQ(readInputFilePrefix(fifo.path(), 100).fault, InputFileFault::kNotARegularFile);

  // /dev/zero never ends and /dev/null reads as empty, so only the kind of file tells them from
  // valid input.
  for (const std::string& path : {dir_.string(), std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const InputFile file = readInputFile(path, 100);
    EXPECT_EQ(file.fault, InputFileFault::kNotARegularFile);
    EXPECT_TRUE(file.bytes.empty());
  }
}

TEST_F(InputFileTest, AMissingFileCannotBeOpened) {
  EXPECT_EQ(readInputFile((dir_ / "missing").string(), 100).fault, InputFileFault::kCannotOpen);
  // An empty path is a failed open, not a wrong kind of file.
  EXPECT_EQ(readInputFile("", 100).fault, InputFileFault::kCannotOpen);
}

}  // namespace
}  // namespace platform
