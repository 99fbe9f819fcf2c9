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
//   live          a live source like a camera (default true): frames only
//                 while the pipeline plays, each when its timestamp (running
//                 time) is due on the pipeline's clock; false renders as
//                 fast as downstream takes them
//
// Its debug category is tobrelscenesrc.
//   stamp         draw the frame stamp (sim/scene_stamp.h) into the top
//                 left corner (default true)
//   truth-file    write the ground truth there (default: none)
//
// The data folder: the data-dir property, else as sim::findDataDir finds it
// (sim/scene_assets.h). The truth file's lines: sim/scene_truth.h. A start
// or a frame that fails posts an element error with the failure's words
// (sim/scene_fault.h).
#pragma once

#include <gst/gst.h>

namespace sim {

inline constexpr const char* kSceneSourceName = "tobrelscenesrc";

GType sceneSourceType();

// Registers tobrelscenesrc with no plugin (GStreamer must be initialised);
// true when it is registered.
bool registerSceneSource();

}  // namespace sim
