// Paths as text: UTF-8 both ways, and the spelling GStreamer's launch syntax
// keeps. The same code on every platform.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// Paths to and from UTF-8 text (what environment variables and GStreamer
// properties hold), the same on every platform.
inline std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A path as GStreamer's launch syntax keeps it: with forward slashes, since
// the parser drops backslashes even inside quotes.
inline std::string launchPath(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace platform
