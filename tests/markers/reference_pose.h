// ARToolKit 2.72's pose of one marker (arGetTransMat) written out the way
// it computes: every rotation-search candidate forms its own sines and
// cosines, rotation matrix and camera product. It keeps the tracker's
// sound handling of the degenerate cases (failures for zero directions and
// singular systems, the discriminant's rounding, the face-on half turn, no
// reliance on NaN in the search), so its results are the exact mode's bit
// for bit: the reference the pose is checked and timed against.
#pragma once

#include "markers/camera_param.h"
#include "markers/marker_info.h"

namespace markers::testing_support {

// As markers::estimatePose: the fit error, or -1 with `transform` unchanged.
double referenceEstimatePose(const CameraParam& camera, const MarkerInfo& marker, const double centre[2], double width,
                             double transform[3][4]);

}  // namespace markers::testing_support
