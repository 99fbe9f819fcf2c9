// Reading a file whose path comes from outside (a host, a GStreamer
// property, a command line). Such a path may name a FIFO, a device or a
// folder: opening or reading one of those can block for ever or never end.
// Only regular files are read, and the descriptor is checked after it was
// opened without blocking, so the check and the read see the same file.
//
// How this layer fails: a call that can fail in more than one way returns a
// Fault code (InputFileFault, OutputFileFault; kNone: it did not), a code
// without words. The layer that called maps it into its own vocabulary,
// which words it for that layer's users (the marker files' faults, the
// capture kit's element files). A call with one way to fail returns false or
// an empty value (an optional, path or list), as its comment says.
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
