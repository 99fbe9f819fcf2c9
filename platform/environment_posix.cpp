/*
 * Answers the environment and process queries directly from POSIX calls, keeping a variable set to
 * nothing distinct from an unset one.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // Copied, because a later setenv or unsetenv may invalidate the pointer getenv returned.
  return std::string(value);
}

bool setEnvironmentVariable(const char* name, const std::string& value) {
  return ::setenv(name, value.c_str(), 1) == 0;
}

bool unsetEnvironmentVariable(const char* name) { return ::unsetenv(name) == 0; }

long processId() { return static_cast<long>(::getpid()); }

bool standardOutputIsTerminal() { return ::isatty(::fileno(stdout)) != 0; }

}  // namespace platform
