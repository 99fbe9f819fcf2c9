// UTF-8 and Windows' UTF-16 text, for the platform units' Windows sources.
#pragma once

#include <windows.h>

#include <string>

namespace platform::windows_text {

// Measures first, then fills; an empty result means either empty input or a failed conversion.
inline std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // Passing the byte count leaves the terminator out of the length: "é", two bytes, gives 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

// `size` counts UTF-16 units, so `text` needs no terminator; a surrogate pair, two units, becomes
// four bytes.
inline std::string utf8(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), length, nullptr, nullptr);
  return out;
}
}  // namespace platform::windows_text
