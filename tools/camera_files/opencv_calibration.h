// OpenCV calibration files (cv::FileStorage YAML, XML or JSON) as written by
// OpenCV's calibration sample and tutorial and by tobrel-calibrate: keys
// camera_matrix / Camera_Matrix, distortion_coefficients /
// Distortion_Coefficients, image_width / image_Width, image_height /
// image_Height.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tools/camera_files/lens_fit.h"

namespace tools {

// Reads `path` into `out`. `size` is the picture size to use when the file
// names none (a size in the file that differs from it is refused). False
// with `error` set to one line that says what is wrong; OpenCV's own parser
// messages are never passed on.
bool readOpenCvCalibration(const std::string& path, const std::optional<std::pair<int, int>>& size, OpenCvCamera& out,
                           std::string& error);

}  // namespace tools
