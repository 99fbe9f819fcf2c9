// Poses as a host receives them from getDetectionResultsByID, turned back
// into marker-to-camera transforms, and the errors between two poses.
#pragma once

namespace tools {

// The exports scale the translation's x and y by this (and not z).
inline constexpr double kExportedPositionScale = -1.5;

// The transform whose export is `position` (-1.5 tx, -1.5 ty, tz) and
// `rotation` (qx, qy, -qz, qw), where (qx, qy, qz, qw) is the quaternion the
// tracker derives from the rotation part m: qx = (m12 - m21) / (2w) and so
// on, which is the quaternion of m's transpose. The rotation is normalised.
void transformFromExported(const float position[3], const float rotation[4], double out[3][4]);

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
