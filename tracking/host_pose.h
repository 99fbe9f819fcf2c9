// The pose convention of the host's scene: what getDetectionResultsByID
// writes for a marker-to-camera transform, and the transform back from it.
#pragma once

namespace tobrel::tracking {

// The exports scale the translation's x and y by this (and not z).
inline constexpr double kHostPositionScale = -1.5;

// The pose of one result as the host receives it: position (-1.5 tx,
// -1.5 ty, tz) and rotation (qx, qy, -qz, qw) of the tracker's quaternion.
struct HostPose {
  float position[3] = {0.0f, 0.0f, 0.0f};
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f};
};

// The host pose of a transform. Where the tracker's quaternion conversion
// refuses or loses its precision (at and near a half turn, whose trace
// rounds to about -1), the quaternion is taken from the matrix's largest
// diagonal element instead, so that each marker gets its own rotation.
HostPose hostPoseOf(const double transform[3][4]);

// The transform whose host pose is `position` and `rotation`, where
// (qx, qy, qz, qw) is the quaternion the tracker derives from the rotation
// part m: qx = (m12 - m21) / (2w) and so on, which is the quaternion of m's
// transpose. The rotation is normalised.
void transformFromHostPose(const float position[3], const float rotation[4], double out[3][4]);

}  // namespace tobrel::tracking
