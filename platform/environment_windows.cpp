#include "platform/environment.h"

#include <io.h>
#include <windows.h>

#include <cstdio>

#include <vector>

namespace platform {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string utf8(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), length, nullptr, nullptr);
  return out;
}

}  // namespace

std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring key = wide(name);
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
