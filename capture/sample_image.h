// Turning an appsink sample (packed 24-bit RGB) into a CaptureImage.
#pragma once

#include <memory>

#include <gst/gst.h>

#include "capture/capture_image.h"

namespace capture {

// The image of `sample` in `format` (Colour or Grey). Null with *why set to
// UnsupportedFrame (not RGB, not mappable, another format asked) or
// OutOfMemory. A colour sample whose rows carry no padding is shared, not
// copied: the image then keeps the sample's buffer mapped.
std::unique_ptr<CaptureImage> imageFromSample(GstSample* sample, ImageFormat format, Status* why);

}  // namespace capture
