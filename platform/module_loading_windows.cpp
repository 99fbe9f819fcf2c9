#include "platform/module_loading.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <system_error>

#include "platform/input_file.h"
#include "platform/path_text.h"
#include "platform/pe_imports.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Windows matches module names without case.
std::string folded(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

// The DLLs lying in `folder`, by folded file name.
std::map<std::string, fs::path> dllsIn(const fs::path& folder) {
  std::map<std::string, fs::path> dlls;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    const std::string name = folded(utf8Path(it->path().filename()));
    if (name.ends_with(".dll") && it->is_regular_file(typeError)) dlls.emplace(name, it->path());
  }
  return dlls;
}

// A plug-in or library of GStreamer is a few MB; a file far larger is none.
constexpr std::size_t kMaxModuleBytes = 256u << 20;

}  // namespace

// The DLLs beside the library are its own GLib and GStreamer.
bool runtimeShippedWithLibrary() { return true; }

std::vector<std::string> loadImportsFrom(const fs::path& folder, const std::vector<fs::path>& modules) {
  const std::map<std::string, fs::path> available = dllsIn(folder);
  std::set<std::string> done;
  std::vector<std::string> loaded;
  for (const fs::path& module : modules) {
    const InputFile file = readInputFile(utf8Path(module), kMaxModuleBytes);
    if (file.fault != InputFileFault::kNone) continue;
    // The imports' own imports lie in the same folder, where the altered
    // search order finds them: one level is enough.
    for (const std::string& name : importedModuleNames(file.bytes)) {
      const auto dll = available.find(folded(name));
      if (dll == available.end() || !done.insert(dll->first).second) continue;
      if (LoadLibraryExW(dll->second.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) loaded.push_back(name);
    }
  }
  return loaded;
}

}  // namespace platform
