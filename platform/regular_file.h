// The platform's half of readInputFile: opening a file named from outside
// without waiting on a FIFO or device, and reading it. What to read and how
// much is decided once, in input_file.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/input_file.h"

namespace platform {

class RegularFile {
 public:
  // Opens `path` if it names a regular file, without blocking, and gives its
  // size; otherwise null with *fault saying why.
  static std::unique_ptr<RegularFile> open(const std::string& path, InputFileFault* fault);

  virtual ~RegularFile() = default;
  virtual std::uint64_t size() const = 0;
  // Reads up to `count` bytes: how many were read, 0 at the end, -1 on an error.
  virtual std::int64_t read(std::uint8_t* into, std::size_t count) = 0;
};

}  // namespace platform
