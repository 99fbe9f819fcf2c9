// Windows: CreateFileW never waits for a pipe's other end, and GetFileType
// on the opened handle tells a disk file from a pipe or a character device
// (CON, NUL, COM1); a folder cannot be opened as a file at all. Emptying
// comes after that check (CREATE_ALWAYS would empty before it).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/output_file.h"
#include "platform/utf16_windows.h"

namespace platform {
namespace {

void tell(OutputFileFault* fault, OutputFileFault value) {
  if (fault) *fault = value;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

OutputStream openOutputFile(const std::string& path, OutputFileFault* fault) {
  tell(fault, OutputFileFault::kNone);
  const std::wstring name = windows_text::wide(path);
  const HANDLE handle = name.empty() ? INVALID_HANDLE_VALUE
                                     : CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    tell(fault, !name.empty() && isFolder(name) ? OutputFileFault::kNotARegularFile : OutputFileFault::kCannotOpen);
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    tell(fault, OutputFileFault::kNotARegularFile);
    return nullptr;
  }
  if (!SetEndOfFile(handle)) {
    CloseHandle(handle);
    tell(fault, OutputFileFault::kCannotOpen);
    return nullptr;
  }
  // The C runtime takes the handle over: closing the stream closes it.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    tell(fault, OutputFileFault::kCannotOpen);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (!stream) {
    _close(fd);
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
  return _chsize_s(_fileno(stream), 0) == 0;
}

OutputFileFault outputPathFault(const std::string& path) {
  const std::wstring name = windows_text::wide(path);
  if (name.empty()) return OutputFileFault::kCannotOpen;
  if (isFolder(name)) return OutputFileFault::kNotARegularFile;
  // Opened for its attributes only (no access asked): a pipe or a device
  // answers without being read or written.
  const HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? OutputFileFault::kNone : OutputFileFault::kCannotOpen;
  }
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  return disk ? OutputFileFault::kNone : OutputFileFault::kNotARegularFile;
}

}  // namespace platform
