// Pose of one detected square marker: the marker-to-camera transform fitted
// to its corners (arGetTransMat).
#pragma once

#include <array>
#include <span>

#include "markers/camera_param.h"
#include "markers/marker_info.h"

namespace markers {

// Fits the transform from marker coordinates (origin at `centre`, x along
// corner 0 -> 1, y along corner 3 -> 0, z out of the marker towards the
// camera; in the unit of `width`) to camera coordinates, using the marker's
// direction, side lines and ideal corners and the camera's matrix and
// distortion. Returns the fit error (mean squared corner distance in
// observed pixels, >= 0) with `transform` written, or -1 with `transform`
// unchanged when no pose can be formed: no initial rotation, a singular
// system, or non-finite or unusable input (width <= 0).
double estimatePose(const CameraParam& camera, const MarkerInfo& marker, const double centre[2], double width,
                    double transform[3][4]);

// One round of the same fit for any number of 3-D points at once (a board
// of markers): `points` centred (each plus `offset` is the point itself),
// `observed` their observed image points, `rotation` the start, replaced by
// the round's. Writes the transform and returns the mean squared point
// distance in observed pixels, or -1 (outputs untouched except `rotation`
// on success only) for empty or mismatched input or a singular solve.
double fitPointsRound(const CameraParam& camera, double rotation[3][3], std::span<const std::array<double, 3>> points,
                      std::span<const std::array<double, 2>> observed, const double offset[3], double transform[3][4]);

// The rotation Rz(a) * Ry(b) * Rz(c - a) of the angles the pose search
// works in, bit for bit as the search forms it (arGetRot).
void rotationFromAngles(double a, double b, double c, double rotation[3][3]);

// Quaternion (x, y, z, w) and position of a transform (arUtilMat2QuatPos):
// 0, or -1 with both outputs untouched.
int transformToQuatPos(const double transform[3][4], double quat[4], double pos[3]);

}  // namespace markers
