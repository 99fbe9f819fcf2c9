// tobrelscenesrc: the virtual marker-scene camera, a GStreamer source element
// of the library's own. It renders the bundled markers (or any pattern files)
// moving along a smooth, repeating path through a camera model: turning,
// tilting, approaching, receding and leaving the picture for a moment, at the
// negotiated size and rate, as packed RGB. Every frame is a function of its
// frame number (counted from 0 at each start), the negotiated size and rate
// and the properties: two runs give the same pictures.
//
// Name it in TOBREL_VIRTUAL_CAMERAS like any source, for example
//   scene|tobrelscenesrc truth-file=/tmp/truth.txt|640x480@30,320x240@30
//
// Properties (all optional; read when the element starts, so changes take
// effect at the next start):
//   data-dir      folder with camera_640x480.dat and patterns/ (default below)
//   camera-file   camera parameter file (default DATA/camera_640x480.dat),
//                 scaled to the negotiated size
//   patterns      comma-separated pattern files (default DATA/patterns/
//                 tobrel-a.patt,tobrel-b.patt,tobrel-c.patt)
//   markers       markers shown, 1..4 (default 3); marker i shows pattern
//                 i modulo the number of patterns
//   marker-width  side of the black square, millimetres (default 80)
//   background    background colour 0xRRGGBB (default 0xdcd8d0)
//   blur          Gaussian blur sigma, pixels (default 0.6)
//   noise         Gaussian noise sigma, grey levels (default 2)
//   gradient      lighting falloff from left to right, 0..1 (default 0.1)
//   supersample   samples per pixel and axis, 1..4 (default 2)
//   seed          noise seed (default 1); frame n uses seed + n
//   live          pace frames at the frame rate like a camera (default true);
//                 false renders as fast as downstream takes them
//   stamp         draw the frame stamp (capture/scene_stamp.h) into the top
//                 left corner (default true)
//   truth-file    write the ground truth there (default: none)
//
// The data folder: the data-dir property, else the environment variable
// TOBREL_DATA_DIR, else a data/ folder beside the library or one or two
// folders above it (or ../share/unitytobrel/data), else the source tree's
// data/ that the library was built from.
//
// Truth file: truncated at each start, then one line per frame and marker,
// written (and flushed) as the frame leaves the element:
//   frame marker pattern visible x0 y0 x1 y1 x2 y2 x3 y3 m00 m01 ... m23
// frame: frame number; marker: 0..markers-1; pattern: index into the pattern
// list (the order of loading); visible: 1 when the whole marker is in front
// of the camera and at least kTruthEdgeMargin pixels inside every edge;
// x/y: outer corners in image pixels as the picture shows them (with lens
// distortion), for the marker points (-w/2, +w/2), (+w/2, +w/2),
// (+w/2, -w/2), (-w/2, -w/2); m: the 3 x 4 marker-to-camera transform,
// row by row, in millimetres. Lines starting with '#' are comments.
#pragma once

#include <gst/gst.h>

namespace capture {

inline constexpr const char* kSceneSourceName = "tobrelscenesrc";
inline constexpr const char* kDataDirVariable = "TOBREL_DATA_DIR";
inline constexpr double kTruthEdgeMargin = 6.0;  // pixels

GType sceneSourceType();

// Registers tobrelscenesrc with no plugin; true when it is registered.
bool registerSceneSource();

}  // namespace capture
