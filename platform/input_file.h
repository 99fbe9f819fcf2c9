// Reading a file whose path comes from outside (a host, a GStreamer
// property, a command line). Such a path may name a FIFO, a device or a
// folder: opening or reading one of those can block for ever or never end.
// Only regular files are read, and the descriptor is checked after it was
// opened without blocking, so the check and the read see the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class InputFileFault {
  kNone,
  kCannotOpen,       // missing, or not readable by this process
  kNotARegularFile,  // a FIFO, socket, device or folder: never read
  kTooLarge,         // larger than the caller accepts: not read
  kCannotRead,       // a read error
};

// What a read found: the file's size when it was opened and its bytes.
struct InputFile {
  InputFileFault fault = InputFileFault::kNone;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> bytes;
};

// The whole regular file at `path` if it holds at most `maxBytes`; a larger
// one is refused (kTooLarge) before anything is read.
InputFile readInputFile(const std::string& path, std::size_t maxBytes);

// The first `count` bytes of the regular file at `path` (all of it when it
// is shorter) and its size, however large it is.
InputFile readInputFilePrefix(const std::string& path, std::size_t count);

}  // namespace platform
