// The threads of this test process and the processor time each has used, as
// Linux lists them (/proc/self/task), for a test that checks which threads
// did its work. A Windows build (under Wine too) has no such list:
// std::nullopt.
#pragma once

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace tobrel::test {

struct ThreadUse {
  std::string name;
  long ticks = 0;  // user and system time, in clock ticks
};

inline std::optional<long> parseNumber(const std::string& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// By thread id; `self` (when given) gets the calling thread's id.
inline std::optional<std::map<long, ThreadUse>> processThreads(long* self = nullptr) {
#ifdef __linux__
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/self/task", error);
  if (error) return std::nullopt;
  std::map<long, ThreadUse> threads;
  for (const std::filesystem::directory_entry& task : tasks) {
    const std::optional<long> id = parseNumber(task.path().filename().string());
    if (!id) continue;
    ThreadUse use;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, use.name);
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Fields 14 and 15 (utime, stime), counted on after the name's ")",
    // which is field 2 and may hold spaces.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) continue;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    for (int index = 3; index <= 15 && fields >> field; ++index)
      if (index >= 14) use.ticks += parseNumber(field).value_or(0);
    threads[*id] = use;
  }
  if (self) {
    const std::optional<long> id =
        parseNumber(std::filesystem::read_symlink("/proc/thread-self", error).filename().string());
    if (!id) return std::nullopt;
    *self = *id;
  }
  return threads;
#else
  (void)self;
  return std::nullopt;
#endif
}

}  // namespace tobrel::test
