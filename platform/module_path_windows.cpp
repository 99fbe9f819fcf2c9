/*
 * Gets the file name of the module that holds an address, or of the program when the handle is
 * null, and returns its folder.
 */
#include "platform/module_path.h"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// GetModuleFileNameW truncates silently: grow the buffer until the name fits.
fs::path fileOfModule(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A truncated name gives a length equal to the buffer size, so only a smaller length proves
    // the name complete.
    if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

}  // namespace

fs::path moduleFolder(const void* address) {
  HMODULE module = nullptr;
  // The reference count stays unchanged, so the handle is only borrowed and must not be freed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  return fileOfModule(module).parent_path();
}

fs::path executableFolder() { return fileOfModule(nullptr).parent_path(); }

}  // namespace platform
