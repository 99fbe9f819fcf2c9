// POSIX: open(2) with O_NONBLOCK fails at once (ENXIO) for a FIFO without a
// reader instead of waiting for one; fstat(2) on the opened descriptor then
// tells a regular file from a FIFO with a reader or a device. Emptying comes
// after that check (O_TRUNC would empty before it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/output_file.h"

namespace platform {
namespace {

void tell(OutputFileFault* fault, OutputFileFault value) {
  if (fault) *fault = value;
}

// What an existing path that cannot be opened for writing is.
OutputFileFault faultOfUnopened(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return OutputFileFault::kNotARegularFile;
  return OutputFileFault::kCannotOpen;
}

}  // namespace

OutputStream openOutputFile(const std::string& path, OutputFileFault* fault) {
  tell(fault, OutputFileFault::kNone);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    tell(fault, faultOfUnopened(path));
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    tell(fault, OutputFileFault::kNotARegularFile);
    return nullptr;
  }
  // A regular file never blocks; the flag only matters for what was refused.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = ::ftruncate(fd, 0) == 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!stream) {
    ::close(fd);
    tell(fault, OutputFileFault::kCannotOpen);
    return nullptr;
  }
  return OutputStream(stream);
}

bool emptyOutputFile(std::FILE* stream) {
  // What is still buffered would be written at the next flush or the close.
  std::fflush(stream);
  std::clearerr(stream);
  std::rewind(stream);
  return ::ftruncate(::fileno(stream), 0) == 0;
}

OutputFileFault outputPathFault(const std::string& path) {
  if (path.empty()) return OutputFileFault::kCannotOpen;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return OutputFileFault::kCannotOpen;
    // A new file, if its folder is there.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? OutputFileFault::kNone
                                                                           : OutputFileFault::kCannotOpen;
  }
  return S_ISREG(status.st_mode) ? OutputFileFault::kNone : OutputFileFault::kNotARegularFile;
}

}  // namespace platform
