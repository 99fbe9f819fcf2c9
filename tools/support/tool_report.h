// How the command-line tools end: a refusal (exit code 1) or a usage error
// (exit code 2, followed by the usage text), each reported on stderr as
// "tool-name: message".
#pragma once

#include <cstdio>
#include <string>

namespace tools {

inline constexpr int kRefused = 1;
inline constexpr int kUsageError = 2;

class ToolReport {
 public:
  using UsagePrinter = void (*)(std::FILE*);

  // `usage` may be null for a tool that prints its usage itself.
  constexpr ToolReport(const char* name, UsagePrinter usage) : name_(name), usage_(usage) {}

  int refuse(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", name_, message.c_str());
    return kRefused;
  }

  int usageError(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n\n", name_, message.c_str());
    if (usage_ != nullptr) usage_(stderr);
    return kUsageError;
  }

 private:
  const char* name_;
  UsagePrinter usage_;
};

}  // namespace tools
