// The source element of a virtual camera: a bin made from the camera's
// launch description, followed by rate, format and size adaptation, with
// one "src" pad on the adapted video output.
//
// The description is parsed without ghosting its unlinked pads: a demuxer or
// decodebin links its outputs only once it has seen the stream, and a ghost
// pad made at parse time would take the very pad it links to. Only the end
// of the adaptation chain is ghosted, so pads that appear while the stream
// starts link as the description says.
#pragma once

#include <string>

#include <gst/gst.h>

#include "capture/gst_ptr.h"
#include "capture/status.h"

namespace capture {

// `source` followed by rate, format and size adaptation.
std::string virtualSourceDescription(const std::string& source);

// A source bin, or why none was made: the kit's status with the words that
// follow "it " in a diagnostic (e.g. "has no video output").
struct VirtualSource {
  GstPtr<GstElement> bin;
  Status status = Status::Done;
  std::string detail;
};

// The source bin for `description` (as made by virtualSourceDescription),
// named `name` when it is not null. No bin when the description sets a
// property out of its range or names a local file it cannot open without
// blocking (element_files.h): InvalidArgument; when it does not parse or
// leaves no video output: PipelineFailure.
VirtualSource makeVirtualSource(const std::string& description, const gchar* name);

}  // namespace capture
