// The process environment and identity, the same on every platform:
// environment_posix.cpp and environment_windows.cpp implement it.
#pragma once

#include <optional>
#include <string>

namespace platform {

// A variable of the process environment as the host set it, UTF-8; nullopt
// when unset. On Windows this is the process's environment block, which
// SetEnvironmentVariable (and so C#'s Environment.SetEnvironmentVariable)
// changes, not the C runtime's copy that std::getenv reads.
std::optional<std::string> environmentVariable(const char* name);

// Sets or removes a variable of the process environment (for hosts and
// tools; the library itself never changes the environment). False on failure.
bool setEnvironmentVariable(const char* name, const std::string& value);
bool unsetEnvironmentVariable(const char* name);

// The id of this process.
long processId();

// Whether the process's standard output is a terminal (a console window on
// Windows), not a file or pipe.
bool standardOutputIsTerminal();

}  // namespace platform
