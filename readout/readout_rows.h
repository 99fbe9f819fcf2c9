// The frame read-out's copies from frame bytes into the host's arrays, free
// of plug-in state and locks so that they can be tested and timed on any
// bytes. Each function checks its arguments against the frame it is given and
// returns false, having written nothing, when they do not fit; true once it
// has written everything.
#pragma once

#include <cstdint>

#include "readout/colour_rule.h"
#include "readout/colour_spread.h"

namespace tobrel::readout {

// A frame as the read-out sees it: `height` rows top first, each
// width * bytesPerPixel bytes with no gap; colour pixels are red, green, blue
// bytes (bytesPerPixel 3), grey pixels one byte (bytesPerPixel 1).
struct FrameBytes {
  const std::uint8_t* bytes = nullptr;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
};

// True when 0 <= x < width and 0 <= y < height.
bool pixelInside(int x, int y, int width, int height);

// True when the region of regionWidth x regionHeight pixels at (x, y) is not
// empty and lies wholly inside a width x height picture. Exact for every int.
bool regionInside(int x, int y, int regionWidth, int regionHeight, int width, int height);

// One pixel as three colour floats (a grey value three times).
bool readPixelColours(const FrameBytes& frame, int x, int y, float* rgb);

// A region of a colour frame as red, green, blue floats (getPixels) or bytes
// (getPixelsInBytes), top row first, pixels one after another.
bool readRegionColours(const FrameBytes& frame, int x, int y, int regionWidth, int regionHeight, float* out);
bool readRegionBytes(const FrameBytes& frame, int x, int y, int regionWidth, int regionHeight, std::uint8_t* out);

// The whole colour frame into a host colour array of four floats (red, green,
// blue, alpha) per colour and destWidth colours per row; alpha keeps its
// bits, and the colours of a row beyond the frame's width are not written.
// `path` is for tests and benchmarks; every path gives the same floats.
bool fillColours(const FrameBytes& frame, int destWidth, float* colours, const SpreadPath& path = fastestSpreadPath());

// The left and right halves (width / 2 columns each; the last column of an
// odd width goes nowhere) of a side-by-side stereo colour frame, each into a
// colour array of height rows of width / 2 colours; alpha keeps its bits.
bool fillStereoColours(const FrameBytes& frame, float* leftColours, float* rightColours,
                       const SpreadPath& path = fastestSpreadPath());

}  // namespace tobrel::readout
