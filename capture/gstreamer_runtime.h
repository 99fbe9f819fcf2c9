// GStreamer, initialised once per process.
#pragma once

namespace capture {

// Initialises GStreamer on the first call; true when GStreamer is usable.
// Thread-safe. GStreamer is never deinitialised: other code in the host
// process may use it too.
bool ensureGStreamer();

}  // namespace capture
