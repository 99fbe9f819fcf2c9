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
// OutOfMemory. A colour sample whose rows carry no padding is shared, not
// copied: the image then keeps the sample's buffer mapped. With `scratch`,
// a grey image's pixels go into it (resized as needed) instead of bytes of
// the image's own: the image is then valid only while `scratch` is left
// alone, which is what a stream's frames, handed on one at a time, need.
std::unique_ptr<CaptureImage> imageFromSample(GstSample* sample, ImageFormat format, Status* why,
                                              std::vector<std::uint8_t>* scratch = nullptr);

}  // namespace capture
