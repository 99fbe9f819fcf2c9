// Frame read-out: copies of the frame buffer (or, for one pixel, of the
// grabbed image) into the host's arrays.
//
// Every read of the frame buffer or the grabbed image happens inside a
// FrameBuffer read, under its mutex, so that a read-out sees one whole frame
// and never a buffer or an image that is being freed or replaced. Each export checks the host's coordinates and sizes
// against that frame and writes nothing when they do not fit.
#include "plugin/UnityTobrel.h"
#include "plugin/export_guard.h"
#include "plugin/plugin_state.h"
#include "readout/readout_rows.h"

namespace {

using tobrel::FrameView;
using tobrel::pluginState;
using tobrel::readout::FrameBytes;

FrameBytes bytesOf(const FrameView& frame) { return {frame.bytes, frame.width, frame.height, frame.bytesPerPixel}; }

// Runs read(const FrameBytes&) on the frame buffer while a stream runs; the
// buffer is only read then, and holds the stream's latest frame.
template <class Read>
void readStreamFrame(Read&& read) {
  pluginState().frames.readStream([&](const FrameView& frame) { read(bytesOf(frame)); });
}

// The grabbed image's pixel (x, y) as colour floats; nothing when the kit
// refuses the coordinates.
void readGrabbedPixel(const capture::CaptureImage& image, int x, int y, float* rgb) {
  float channels[3];
  if (capture::failed(image.readPixel(x, y, channels))) return;
  for (int k = 0; k < 3; ++k) rgb[k] = tobrel::readout::colourFromChannel(channels[k]);
}

}  // namespace

extern "C" {

UNITYTOBREL_API void UNITYTOBREL_CALL getPixel(int x, int y, float* rgb) {
  tobrel::guarded([&] {
    if (rgb == nullptr) return;
    pluginState().frames.readPixelSource(
        [&](const capture::CaptureImage& grabbed) { readGrabbedPixel(grabbed, x, y, rgb); },
        [&](const FrameView& frame) { tobrel::readout::readPixelColours(bytesOf(frame), x, y, rgb); });
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL getPixels(int x, int y, int width, int height, float* out) {
  tobrel::guarded([&] {
    if (out == nullptr) return;
    readStreamFrame(
        [&](const FrameBytes& frame) { tobrel::readout::readRegionColours(frame, x, y, width, height, out); });
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL getPixelsInBytes(int x, int y, int width, int height, unsigned char* out) {
  tobrel::guarded([&] {
    if (out == nullptr) return;
    readStreamFrame(
        [&](const FrameBytes& frame) { tobrel::readout::readRegionBytes(frame, x, y, width, height, out); });
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL updateVideoImageColors(int destWidth, float* colours) {
  tobrel::guarded([&] {
    if (colours == nullptr) return;
    readStreamFrame([&](const FrameBytes& frame) { tobrel::readout::fillColours(frame, destWidth, colours); });
  });
}

UNITYTOBREL_API void UNITYTOBREL_CALL updateVideoImageColors2(float* leftColours, float* rightColours) {
  tobrel::guarded([&] {
    if (leftColours == nullptr || rightColours == nullptr) return;
    readStreamFrame(
        [&](const FrameBytes& frame) { tobrel::readout::fillStereoColours(frame, leftColours, rightColours); });
  });
}

}  // extern "C"
