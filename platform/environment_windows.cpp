/*
 * Reads and changes the process's environment block through the wide Win32 calls, converting names
 * and values from and to UTF-8.
 */
#include "platform/environment.h"

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/utf16_windows.h"

namespace platform {
using windows_text::utf8;
using windows_text::wide;

std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring key = wide(name);
  // A missing variable and an empty one can both give 0, so the last error tells them apart; it is
  // cleared first because a successful call need not reset it.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The variable may change between the two calls: retry while it grew.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetEnvironmentVariableW(key.c_str(), buffer.data(), size);
    if (length == 0) {
      return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
    }
    // On success the length leaves out the terminator: for "abc" size is 4 and length 3. A length
    // of size or more is the room now needed.
    if (length < size) return utf8(buffer.data(), length);
    size = length;
  }
  return std::nullopt;
}

bool setEnvironmentVariable(const char* name, const std::string& value) {
  return SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) != 0;
}

bool unsetEnvironmentVariable(const char* name) {
  return SetEnvironmentVariableW(wide(name).c_str(), nullptr) != 0 || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool standardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace platform
