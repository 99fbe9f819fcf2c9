// Runs a command line as a user's shell would (sh on POSIX, cmd on Windows)
// and keeps what it printed.
#pragma once

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace tools_test {

struct ProgramRun {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// A variable of the program's environment: set to `value`, or unset.
struct EnvironmentSetting {
  std::string name;
  std::optional<std::string> value;
};

namespace detail {

// Changes the variable for programs started from here on: on Windows in the
// C runtime's copy as well as the process's, since the runtime starts them.
inline void setForChildren(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
  if (value && value->empty()) platform::setEnvironmentVariable(name.c_str(), "");
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

inline std::FILE* openPipe(const std::string& command) {
#ifdef _WIN32
  return _popen(command.c_str(), "rb");
#else
  return popen(command.c_str(), "r");
#endif
}

inline int closePipe(std::FILE* pipe) {
#ifdef _WIN32
  return _pclose(pipe);
#else
  const int status = pclose(pipe);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Killed by a signal (a crash, an abort): the shell's convention.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
#endif
}

inline ProgramRun runOnce(const std::string& command) {
  ProgramRun run;
  std::FILE* pipe = openPipe(command + " 2>&1");
  if (!pipe) {
    run.output = "could not start the shell (" + std::string(std::strerror(errno)) + ") for: " + command;
    return run;
  }
  std::array<char, 4096> buffer{};
  std::size_t read = 0;
  while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), read);
  errno = 0;
  run.exitCode = closePipe(pipe);
  if (run.exitCode == -1 && errno != 0)
    run.output += "\n(waiting for the shell failed: " + std::string(std::strerror(errno)) + ")";
  return run;
}

// The shell did not get the program running: it could not start itself, or
// (cmd under a loaded Wine) it reported the program as unknown with its
// "command not found" code, 9009, although the program is there.
inline bool programNotStarted(const ProgramRun& run) {
#ifdef _WIN32
  constexpr int commandNotFound = 9009;
  if (run.exitCode == commandNotFound) return true;
#endif
  return run.exitCode == -1 && run.output.rfind("could not start the shell", 0) == 0;
}

}  // namespace detail

// Runs `command` with `environment` applied for it only.
inline ProgramRun runProgram(const std::string& command, const std::vector<EnvironmentSetting>& environment = {}) {
  std::vector<EnvironmentSetting> saved;
  for (const EnvironmentSetting& setting : environment) {
    saved.push_back({setting.name, platform::environmentVariable(setting.name.c_str())});
    detail::setForChildren(setting.name, setting.value);
  }
  ProgramRun run;
  // Starting the shell, or the shell starting the program, can fail for a
  // moment on a loaded machine: that is no result of the program, so it is
  // tried again, and a failure to start or to wait for it says so in the
  // output.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run = detail::runOnce(command);
    if (!detail::programNotStarted(run)) break;
  }
  for (const EnvironmentSetting& setting : saved) detail::setForChildren(setting.name, setting.value);
  return run;
}

// The whole content of a file, as bytes.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A path as one word of a command line; double quotes, which sh and cmd share.
inline std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// A fresh folder for one test case (each runs in its own process); removed
// when the case passes, kept for a look when it fails.
inline std::filesystem::path freshFolder() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps runs of several build trees at the same time apart.
  std::string name = "tobrel-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                     std::to_string(platform::processId());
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
