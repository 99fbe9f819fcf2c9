/*
 * Reads a regular file into memory up to a byte limit. Both public functions share one loop and
 * differ only in whether a larger file is refused or cut to its first bytes.
 */
#include "platform/input_file.h"

#include "platform/regular_file.h"

namespace platform {
namespace {

enum class Oversize { kRefuse, kReadPrefix };

InputFile read(const std::string& path, std::size_t limit, Oversize oversize) {
  InputFile result;
  const std::unique_ptr<RegularFile> file = RegularFile::open(path, &result.fault);
  if (!file) return result;
  result.size = file->size();
  if (result.size > limit && oversize == Oversize::kRefuse) {
    result.fault = InputFileFault::kTooLarge;
    return result;
  }
  // A file that changes while it is read gives what the reads return, never
  // more than the limit.
  const std::size_t wanted = result.size < limit ? static_cast<std::size_t>(result.size) : limit;
  result.bytes.resize(wanted);
  std::size_t done = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // the file ends.
  while (done < wanted) {
    const std::int64_t got = file->read(result.bytes.data() + done, wanted - done);
    if (got < 0) {
      result.fault = InputFileFault::kCannotRead;
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Drops the unfilled tail of a file that shrank: with 100 bytes wanted and 60 read, 60 remain.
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
