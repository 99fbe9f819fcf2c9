// The errors between two poses (marker-to-camera transforms) and between
// detected and true corners.
#pragma once

namespace tools {

// Angle in degrees of the rotation that takes the rotation part of `a` to
// that of `b`.
double rotationErrorDegrees(const double a[3][4], const double b[3][4]);

// Distance between the translations, in the transforms' unit.
double translationError(const double a[3][4], const double b[3][4]);

struct CornerMatch {
  double mean = 0.0;   // pixels
  double worst = 0.0;  // pixels
  int shift = 0;       // detected corner (k + shift) % 4 pairs with truth corner k
};

// Pairs detected corners with true ones in the cyclic order that fits best
// (the detector starts at any corner).
CornerMatch matchCorners(const double detected[4][2], const double truth[4][2]);

}  // namespace tools
