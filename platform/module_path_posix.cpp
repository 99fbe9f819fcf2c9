/*
 * Finds a module's folder through dladdr and the program's through the /proc/self/exe link, with
 * an empty path on failure.
 */
#include "platform/module_path.h"

#include <dlfcn.h>

#include <system_error>

namespace platform {

namespace fs = std::filesystem;

fs::path moduleFolder(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return {};
  std::error_code error;
  // Resolves symbolic links, so the folder is the real file's, not the link's.
  const fs::path file = fs::weakly_canonical(info.dli_fname, error);
  return error ? fs::path{} : file.parent_path();
}

fs::path executableFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path{} : exe.parent_path();
}

}  // namespace platform
