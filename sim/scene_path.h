// The repeating path of the virtual marker-scene camera's markers.
#pragma once

#include "markers/camera_param.h"

namespace sim {

// Length of the path before it repeats, seconds.
inline constexpr double kPathPeriod = 15.0;

// Marker `i` of `count` at time `t` seconds, as the marker-to-camera
// transform (millimetres) for `camera`'s picture. Each marker keeps to a
// lane of its own (so markers never cover each other), swings in depth
// between about 430 and 830 mm (further with four markers), turns about its
// normal, tilts up to about 30 degrees about two axes, and once every
// kPathPeriod seconds leaves the picture for about a second (the first to
// the left, the last to the right, the others upwards or downwards),
// staggered so that the others stay in view.
void markerTransform(int i, int count, double t, const markers::CameraParam& camera, double out[3][4]);

}  // namespace sim
