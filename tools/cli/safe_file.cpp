/*
 * Writes an output under a temporary name and renames it over the target once the write has
 * reported success. writeFileSafely hands a byte-writing callback to writeThroughTemporary, which
 * owns the temporary name, the cleanup and the error text. A callback reports failure by returning
 * false and leaves the cause in errno.
 */
#include "tools/cli/safe_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace tools {
namespace {

namespace fs = std::filesystem;

// ".NAME.tmp-TICKS-COUNT" beside the target: hidden, and different for every
// call and every process.
fs::path temporaryBeside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // A bare name such as out.dat has no parent path. The temporary must share the target's folder
  // so that the rename stays within one file system.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return folder / ("." + path.filename().string() + ".tmp-" + std::to_string(ticks) + "-" +
                   std::to_string(counter.fetch_add(1)));
}

std::string reason(int code) { return code != 0 ? std::strerror(code) : "the write failed"; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool writeThroughTemporary(const fs::path& path, const std::function<bool(const fs::path&)>& write,
                           std::string& error) {
  if (path.filename().empty()) {
    error = "cannot write " + path.string() + ": not a file name";
    return false;
  }
  const fs::path temporary = temporaryBeside(path);
  // Cleared so that a callback failing without setting errno yields the general reason, not a
  // stale one.
  errno = 0;
  const bool written = write(temporary);
  // Copied before fs::remove, which may change errno.
  const int code = errno;
  std::error_code ignored;
  if (!written) {
    fs::remove(temporary, ignored);
    error = "cannot write " + path.string() + ": " + reason(code);
    return false;
  }
  std::error_code renameError;
  fs::rename(temporary, path, renameError);
  if (renameError) {
    fs::remove(temporary, ignored);
    error = "cannot write " + path.string() + ": " + renameError.message();
    return false;
  }
  return true;
}

bool writeFileSafely(const fs::path& path, std::string_view bytes, std::string& error) {
  return writeThroughTemporary(
      path,
      [&](const fs::path& temporary) {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.string().c_str(), "wb"));
        if (!file) return false;
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
        if (std::fflush(file.get()) != 0) return false;
        // release() comes first so that the deleter cannot close the file a second time; closing
        // can itself fail.
        return std::fclose(file.release()) == 0;
      },
      error);
}

}  // namespace tools
