// Runs a command line as a user's shell would and keeps what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace tools_test {

struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

inline ProgramRun runProgram(const std::string& command) {
  ProgramRun run;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer{};
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), read);
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The whole content of a file, as bytes.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A fresh folder for one test case (each runs in its own process); removed
// when the case passes, kept for a look when it fails.
inline std::filesystem::path freshFolder() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps runs of several build trees at the same time apart.
  std::string name = "tobrel-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                     std::to_string(getpid());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A fixture with a fresh folder `dir`.
class FolderTest : public testing::Test {
 protected:
  void TearDown() override {
    std::error_code ignored;
    if (!HasFailure()) std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir = freshFolder();
};

}  // namespace tools_test
