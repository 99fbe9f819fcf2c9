// The first check of a file named on a command line: it must exist and be a
// regular file. A FIFO or a device is refused before anything opens it,
// since opening or reading one can wait for ever.
#pragma once

#include <string>

namespace tools {

// "no such file: PATH", "PATH is not a regular file", or empty when the
// path names a regular file.
std::string inputPathProblem(const std::string& path);

}  // namespace tools
