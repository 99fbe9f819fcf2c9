// The frame callback through which a capture delivers its frames.
#pragma once

#include "capture/capture_image.h"
#include "capture/status.h"

namespace capture {

// status 0: `image` is the next frame, in the format asked for, valid only
// during the call unless a CaptureImagePtr owns it: then
// image->weak_from_this().lock() gives a reference that keeps it (and for
// a colour frame the sample it maps) past the call. Colour frames come
// owned that way; grey frames, converted into a buffer the next frame
// reuses, do not. Negative: the capture failed or ended; `image` is null.
// `user` is the value given to startCapture. Return true to keep capturing,
// false to end the capture.
//
// Frames arrive on the pipeline's streaming thread, one call at a time; a
// failure arrives at most once per capture, on the watcher thread, after the
// pipeline has been stopped. Calls never overlap and the kit holds none of
// its locks while one runs.
using FrameCallback = bool (*)(Status status, const CaptureImage* image, void* user);

}  // namespace capture
