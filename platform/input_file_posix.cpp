// POSIX: open(2) with O_NONBLOCK returns at once for a FIFO without a writer
// (and a regular file ignores the flag); fstat(2) on the opened descriptor
// then tells what it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/regular_file.h"

namespace platform {
namespace {

class PosixFile : public RegularFile {
 public:
  PosixFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::uint64_t size() const override { return size_; }

  std::int64_t read(std::uint8_t* into, std::size_t count) override {
    for (;;) {
      const ::ssize_t got = ::read(fd_, into, count);
      if (got >= 0 || errno != EINTR) return got;
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<RegularFile> RegularFile::open(const std::string& path, InputFileFault* fault) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *fault = InputFileFault::kCannotOpen;
    return nullptr;
  }
  struct stat status {};
  const bool statted = ::fstat(fd, &status) == 0;
  if (!statted || !S_ISREG(status.st_mode)) {
    ::close(fd);
    *fault = statted ? InputFileFault::kNotARegularFile : InputFileFault::kCannotRead;
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, static_cast<std::uint64_t>(status.st_size));
}

}  // namespace platform
