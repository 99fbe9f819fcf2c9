// Writing a file whose path comes from outside (a GStreamer property, a
// command line). As with input files (input_file.h), such a path may name a
// FIFO, a device or a folder: opening a FIFO for writing blocks until a
// reader comes, and writing to a device may never end. Only a regular file,
// or a name where nothing is yet, is written; the descriptor is opened
// without blocking and checked before anything is written or emptied.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace platform {

enum class OutputFileFault {
  kNone,
  kCannotOpen,       // no such folder, no permission, an empty path
  kNotARegularFile,  // a FIFO, socket, device or folder: never opened for writing
};

struct OutputStreamCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OutputStream = std::unique_ptr<std::FILE, OutputStreamCloser>;

// Opens `path` for writing in binary mode from its start: a new file is
// created, a regular file is emptied. Null with *fault set (when not null)
// for anything else, which is left as it was.
OutputStream openOutputFile(const std::string& path, OutputFileFault* fault);

// Empties a stream openOutputFile opened, dropping what is buffered: for a
// writer that must leave no half-written file when a write fails. False
// when the file could not be emptied.
bool emptyOutputFile(std::FILE* stream);

// Whether `path` could be opened by openOutputFile, without opening,
// creating or changing anything.
OutputFileFault outputPathFault(const std::string& path);

}  // namespace platform
