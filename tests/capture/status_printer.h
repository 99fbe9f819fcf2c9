// GoogleTest prints a capture status by its words, so that a failed check
// says which status came back instead of showing its bytes.
#pragma once

#include <ostream>

#include "capture/status.h"

namespace capture {

inline void PrintTo(Status status, std::ostream* out) {
  *out << describeStatus(status) << " (" << static_cast<int>(status) << ")";
}

}  // namespace capture
