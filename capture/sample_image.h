// Turning an appsink sample (packed 24-bit RGB) into a CaptureImage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gst/gst.h>

#include "capture/capture_image.h"

namespace capture {

// The image of `sample` in `format` (Colour or Grey). Null with *why set to
// UnsupportedFrame (not RGB, not mappable, another format asked) or
// OutOfMemory. A colour sample whose rows carry no padding, in system
// memory, is shared, not copied: the image then keeps the sample's buffer
// mapped. Any other memory (a camera's or a PipeWire stream's pool, which
// goes when the pipeline stops) is copied. With `scratch`,
// a grey image's pixels go into it (resized as needed) instead of bytes of
// the image's own: the image is then valid only while `scratch` is left
// alone, which is what a stream's frames, handed on one at a time, need.
//
// `sharing` kCopy copies whatever the memory: for samples of a system
// camera, whose buffers may be a device's or a PipeWire stream's memory
// wrapped as system memory, gone once the pipeline stops.
enum class SampleSharing { kShareSystemMemory, kCopy };
std::unique_ptr<CaptureImage> imageFromSample(GstSample* sample, ImageFormat format, Status* why,
                                              std::vector<std::uint8_t>* scratch = nullptr,
                                              SampleSharing sharing = SampleSharing::kShareSystemMemory);

}  // namespace capture
