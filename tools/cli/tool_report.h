// How the command-line tools end: a refusal (exit code 1) or a usage error
// (exit code 2, followed by the usage text), each reported on stderr as
// "tool-name: message"; and the main() of a tool made of commands.
#pragma once

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <set>
#include <string>

#include "tools/cli/options.h"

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
    printUsage(stderr);
    return kUsageError;
  }

  void printUsage(std::FILE* out) const {
    if (usage_ != nullptr) usage_(out);
  }

 private:
  const char* name_;
  UsagePrinter usage_;
};

struct ToolCommand {
  const char* name;
  int (*run)(const Options& options);
};

// The main() of a tool whose first argument names a command: parses the
// options (`flags` also takes --help, which prints the usage), runs the
// command and reports any exception as a refusal.
inline int runToolCommand(int argc, const char* const* argv, const ToolReport& report,
                          const std::set<std::string>& valued, std::set<std::string> flags,
                          std::initializer_list<ToolCommand> commands) {
  try {
    flags.insert("help");
    Options options;
    std::string error;
    if (!options.parse(argc, argv, valued, flags, error)) return report.usageError(error);
    if (options.has("help")) {
      report.printUsage(stdout);
      return 0;
    }
    if (options.positional().empty()) return report.usageError("no command given");
    const std::string& command = options.positional()[0];
    for (const ToolCommand& candidate : commands) {
      if (command == candidate.name) return candidate.run(options);
    }
    return report.usageError("unknown command " + command);
  } catch (const std::exception& e) {
    return report.refuse(std::string("unexpected failure: ") + e.what());
  }
}

}  // namespace tools
