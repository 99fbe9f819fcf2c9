// Output files that are either written whole or not at all: the bytes go to
// a temporary file in the same folder, which replaces the target only once
// every byte is on disk. A full disk or a failed write leaves the target as
// it was (or absent) and no temporary behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tools {

// False with `error` set to one line ("cannot write PATH: REASON").
bool writeFileSafely(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// For writers that take a path (`write` writes the temporary file it is
// given and returns false on failure).
bool writeThroughTemporary(const std::filesystem::path& path,
                           const std::function<bool(const std::filesystem::path&)>& write, std::string& error);

}  // namespace tools
