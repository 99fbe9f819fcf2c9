// Windows: CreateFileW never waits for a pipe's other end, and GetFileType
// on the opened handle tells a disk file from a pipe or a character device
// (CON, NUL, COM1); a folder cannot be opened as a file at all.
#include <windows.h>

#include "platform/input_file.h"
#include "platform/utf16_windows.h"

namespace platform {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

enum class Oversize { kRefuse, kReadPrefix };

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

InputFile read(const std::string& path, std::size_t limit, Oversize oversize) {
  InputFile result;
  const std::wstring name = windows_text::wide(path);
  const Handle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    result.fault = !name.empty() && isFolder(name) ? InputFileFault::kNotARegularFile : InputFileFault::kCannotOpen;
    return result;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    result.fault = InputFileFault::kNotARegularFile;
    return result;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
    result.fault = InputFileFault::kCannotRead;
    return result;
  }
  result.size = static_cast<std::uint64_t>(size.QuadPart);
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
    const std::size_t left = wanted - done;
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!ReadFile(file.get(), result.bytes.data() + done, chunk, &got, nullptr)) {
      result.fault = InputFileFault::kCannotRead;
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    done += got;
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
