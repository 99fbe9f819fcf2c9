// The video modes of a device, read from its caps.
#pragma once

#include <cstdint>
#include <vector>

#include <gst/gst.h>

#include "capture/gst_ptr.h"
#include "capture/video_mode.h"

namespace capture {

struct Mode {
  VideoMode info;
  GstPtr<GstCaps> caps;  // fixed in size and rate: what the device is asked for
};

// Frames per second of a frame rate: num / den truncated toward zero; 0 for a
// zero or negative numerator or denominator.
int rateFromFraction(std::int64_t numerator, std::int64_t denominator);

// One mode per caps structure with a width and a height, after each
// structure is normalised (lists of formats, sizes and rates expand into one
// mode each), structures in caps order. A size or rate range counts with its
// maximum; a missing rate gives 0. Nothing is merged or filtered by format.
// Lists in other fields (colorimetry, say) are left for the device to choose
// from and make no modes of their own.
// The list is returned with the last mode first, index 0 being the last
// capability listed.
std::vector<Mode> listModes(const GstCaps* deviceCaps);

}  // namespace capture
