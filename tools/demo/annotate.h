// Annotated frames: the picture with each result's corners, pattern id,
// confidence and the pose's axes projected through the camera model, and,
// when known, the scene's true outline.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"
#include "sim/scene_truth.h"
#include "tools/demo/frame_record.h"

namespace demo {

// Maps a point from ideal (undistorted) image pixels to the picture.
cv::Point2d toPicture(const markers::CameraParam& camera, double x, double y);

// Projects a point given in marker coordinates through `transform` and the
// camera (with lens distortion) into the picture; false behind the camera.
bool projectMarkerPoint(const markers::CameraParam& camera, const double transform[3][4], double x, double y, double z,
                        cv::Point2d& out);

// BGR picture for writing: `rgb` with the results of one frame drawn on it.
cv::Mat annotateFrame(const cv::Mat& rgb, const FrameRecord& record, const std::vector<sim::TruthMarker>* truth,
                      const markers::CameraParam& camera, double markerWidth,
                      const std::vector<std::string>& patternNames);

}  // namespace demo
