// GStreamer elements of the library's own, registered statically (with no
// plugin) so that launch descriptions, e.g. of virtual cameras, can name
// them.
#pragma once

namespace tobrel {

// Initialises GStreamer and registers the elements, once per process; true
// when GStreamer is usable. Runs before the capture engine first lists the
// cameras.
bool registerLibraryElements();

}  // namespace tobrel
