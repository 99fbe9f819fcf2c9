// Windows: CreateFileW never waits for a pipe's other end, and GetFileType
// on the opened handle tells a disk file from a pipe or a character device
// (CON, NUL, COM1); a folder cannot be opened as a file at all.
#include <windows.h>

#include "platform/regular_file.h"
#include "platform/utf16_windows.h"

namespace platform {
namespace {

class WindowsFile : public RegularFile {
 public:
  WindowsFile(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}
  ~WindowsFile() override { CloseHandle(handle_); }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  std::uint64_t size() const override { return size_; }

  std::int64_t read(std::uint8_t* into, std::size_t count) override {
    const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(handle_, into, chunk, &got, nullptr)) return -1;
    return got;
  }

 private:
  HANDLE handle_;
  std::uint64_t size_;
};

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::unique_ptr<RegularFile> RegularFile::open(const std::string& path, InputFileFault* fault) {
  const std::wstring name = windows_text::wide(path);
  const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *fault = !name.empty() && isFolder(name) ? InputFileFault::kNotARegularFile : InputFileFault::kCannotOpen;
    return nullptr;
  }
  LARGE_INTEGER size{};
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  if (!disk || !GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
    CloseHandle(handle);
    *fault = disk ? InputFileFault::kCannotRead : InputFileFault::kNotARegularFile;
    return nullptr;
  }
  return std::make_unique<WindowsFile>(handle, static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace platform
