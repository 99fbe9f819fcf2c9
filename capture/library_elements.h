// GStreamer elements of the library's own, registered statically (with no
// plugin) so that launch descriptions, e.g. of virtual cameras, can name
// them. Called once per process, right after GStreamer is initialised.
#pragma once

namespace capture {

void registerLibraryElements();

}  // namespace capture
