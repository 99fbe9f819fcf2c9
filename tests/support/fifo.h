// A named pipe (FIFO) for tests of code that must refuse one without
// blocking. If the code under test does block on it, a watchdog releases it
// after a few seconds. A reader blocked in open() waiting for a writer: it
// opens the pipe for writing, writes `content` (a file the code would
// accept, at most a pipe's buffer) and closes it; the blocked call then
// reads that content. A writer blocked in open() waiting for a reader: it
// opens the pipe for reading and drains what comes. Either way a test that
// expects a refusal fails instead of hanging.
//
// Windows has no named pipes in the file system: there TOBREL_NEEDS_FIFOS()
// skips the test that uses one.
#pragma once

#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <utility>

#define TOBREL_NEEDS_FIFOS() GTEST_SKIP() << "Windows has no named pipes in the file system"

namespace tobrel::test {

// Makes nothing: the tests that name one are skipped.
class Fifo {
 public:
  explicit Fifo(std::string path, std::string = {}) : path_(std::move(path)) {}
  bool made() const { return false; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tobrel::test
#else
#define TOBREL_NEEDS_FIFOS() static_cast<void>(0)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tobrel::test {

class Fifo {
 public:
  static constexpr std::chrono::seconds kRelease{5};

  explicit Fifo(std::string path, std::string content = {}) : path_(std::move(path)), content_(std::move(content)) {
    ::unlink(path_.c_str());
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (made_) watchdog_ = std::thread([this] { watch(); });
  }
  ~Fifo() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    ::unlink(path_.c_str());
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool made() const { return made_; }
  const std::string& path() const { return path_; }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kRelease, [this] { return done_; })) return;
    // A blocked writer is released by a reader, kept open and drained until
    // the test ends (closing it would kill the writer with SIGPIPE).
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // A blocked reader keeps being released until the test ends.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
      char drained[4096];
      while (reader >= 0 && ::read(reader, drained, sizeof drained) > 0) {
      }
      // Fails (ENXIO) while no reader waits.
      const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer < 0) continue;
      // A failed write means the reader went away: nothing left to release.
      [[maybe_unused]] const ::ssize_t written =
          content_.empty() ? 0 : ::write(writer, content_.data(), content_.size());
      ::close(writer);
    }
    if (reader >= 0) ::close(reader);
  }

  std::string path_;
  std::string content_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread watchdog_;
};

}  // namespace tobrel::test

#endif
