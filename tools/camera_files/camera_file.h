// ARToolKit 2.x camera files as the tools read them: the first record,
// checked, with one line saying what is wrong with a file that is not one
// (another file altogether, a record no camera has, or a camera file of
// ARToolKit 5, which the tracker does not read).
#pragma once

#include <string>

#include "markers/camera_param.h"

namespace tools {

// Reads the first record of `path` into `out`; false with `reason`, one
// line that names the file.
bool readCameraFile(const std::string& path, markers::CameraParam& out, std::string& reason);

// What makes a record unusable (no camera has it), or empty.
std::string cameraRecordFault(const markers::CameraParam& camera);

// What a usable record should not have either (a principal point outside
// the picture, a distortion that folds back inside it), or empty.
std::string cameraRecordDoubt(const markers::CameraParam& camera);

}  // namespace tools
