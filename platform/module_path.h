// Where the running code lives on disk, as the operating system tells it
// (one source per platform: module_path_posix.cpp, module_path_windows.cpp).
#pragma once

#include <filesystem>

namespace platform {

// The folder of the binary (shared library or program) that holds the code
// at `address`; empty when it cannot be told.
std::filesystem::path moduleFolder(const void* address);

// The folder of the running program; empty when it cannot be told.
std::filesystem::path executableFolder();

}  // namespace platform
