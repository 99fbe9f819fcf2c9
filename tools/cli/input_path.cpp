/*
 * Judges a path from one file system status query, which follows symbolic links and reports errors
 * without throwing.
 */
#include "tools/cli/input_path.h"

#include <filesystem>

namespace tools {

std::string inputPathProblem(const std::string& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return "no such file: " + path;
  if (!std::filesystem::is_regular_file(status)) return path + " is not a regular file";
  return {};
}

}  // namespace tools
