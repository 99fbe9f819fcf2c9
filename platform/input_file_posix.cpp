// POSIX: open(2) with O_NONBLOCK returns at once for a FIFO without a writer
// (and a regular file ignores the flag); fstat(2) on the opened descriptor
// then tells what it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/input_file.h"

namespace platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class Oversize { kRefuse, kReadPrefix };

InputFile read(const std::string& path, std::size_t limit, Oversize oversize) {
  InputFile result;
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    result.fault = InputFileFault::kCannotOpen;
    return result;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    result.fault = InputFileFault::kCannotRead;
    return result;
  }
  if (!S_ISREG(status.st_mode)) {
    result.fault = InputFileFault::kNotARegularFile;
    return result;
  }
  result.size = static_cast<std::uint64_t>(status.st_size);
  if (result.size > limit && oversize == Oversize::kRefuse) {
    result.fault = InputFileFault::kTooLarge;
    return result;
  }
  // A file that changes while it is read gives what the reads return, never
  // more than the limit.
  const std::size_t wanted = result.size < limit ? static_cast<std::size_t>(result.size) : limit;
  result.bytes.resize(wanted);
  std::size_t done = 0;
  while (done < wanted) {
    const ::ssize_t got = ::read(file.get(), result.bytes.data() + done, wanted - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.fault = InputFileFault::kCannotRead;
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  result.bytes.resize(done);
  return result;
}

}  // namespace

InputFile readInputFile(const std::string& path, std::size_t maxBytes) {
  return read(path, maxBytes, Oversize::kRefuse);
}

InputFile readInputFilePrefix(const std::string& path, std::size_t count) {
  return read(path, count, Oversize::kReadPrefix);
}

}  // namespace platform
