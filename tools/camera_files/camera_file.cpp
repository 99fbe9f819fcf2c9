#include "tools/camera_files/camera_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "markers/config.h"
#include "tools/camera_files/artoolkit5_camera.h"
#include "tools/cli/input_path.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// The model moves a point at radius r to r (1 - p r^2); beyond the radius
// where 1 - 3 p r^2 = 0 it folds back and can no longer be inverted. Such a
// fold inside the picture means the factor cannot describe a real lens.
bool distortionFoldsInside(const markers::CameraParam& camera) {
  const double p = camera.dist[2] / markers::config::kDistortionFactorScale;
  if (p <= 0.0) return false;
  double worst = 0.0;
  for (const double x : {0.0, static_cast<double>(camera.xsize)}) {
    for (const double y : {0.0, static_cast<double>(camera.ysize)}) {
      const double dx = (x - camera.dist[0]) * camera.dist[3];
      const double dy = (y - camera.dist[1]) * camera.dist[3];
      worst = std::max(worst, dx * dx + dy * dy);
    }
  }
  return 1.0 - 3.0 * p * worst <= 0.0;
}

constexpr const char* kFoldsBack = "the distortion factor is too large: the lens model folds back inside the picture";

// The first record's fields as they are, for saying what is wrong with them.
markers::CameraParam rawFirstRecord(const std::string& path) {
  markers::CameraParam camera;
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> record(markers::kCameraRecordBytes);
  file.read(reinterpret_cast<char*>(record.data()), markers::kCameraRecordBytes);
  Artoolkit5Camera raw;
  if (!file || !decodeArtoolkit5Camera(record, 1, raw)) return camera;
  camera.xsize = raw.xsize;
  camera.ysize = raw.ysize;
  std::copy(&raw.mat[0][0], &raw.mat[0][0] + 12, &camera.mat[0][0]);
  std::copy(raw.factors.begin(), raw.factors.end(), camera.dist);
  return camera;
}

}  // namespace

std::string cameraRecordFault(const markers::CameraParam& camera) {
  // The tracker's own check, said with the values that fail it.
  switch (markers::checkCameraRecord(camera)) {
    case markers::CameraFileFault::kNone: return {};
    case markers::CameraFileFault::kBadImageSize:
      return "the image size " + std::to_string(camera.xsize) + " x " + std::to_string(camera.ysize) +
             " is outside 1 to 16384 pixels (a height of 0 stands for the working height)";
    case markers::CameraFileFault::kBadFocalLength: return "focal lengths must be positive";
    case markers::CameraFileFault::kAbsurdDistortion:
      if (distortionFoldsInside(camera)) return kFoldsBack;
      [[fallthrough]];
    default: return std::string("it ") + markers::describeCameraFileFault(markers::checkCameraRecord(camera));
  }
}

std::string cameraRecordDoubt(const markers::CameraParam& camera) {
  // A height of 0 is not stored: the working height stands in for it.
  const bool rowOutside = camera.ysize > 0 && (camera.mat[1][2] < 0.0 || camera.mat[1][2] > camera.ysize);
  if (camera.mat[0][2] < 0.0 || camera.mat[0][2] > camera.xsize || rowOutside) {
    return "the principal point lies outside the picture";
  }
  if (distortionFoldsInside(camera)) return kFoldsBack;
  return {};
}

bool readCameraFile(const std::string& path, markers::CameraParam& out, std::string& reason) {
  std::error_code error;
  if (reason = inputPathProblem(path); !reason.empty()) return false;
  const auto bytes = fs::file_size(path, error);
  if (error) {
    reason = "cannot read " + path;
    return false;
  }
  const std::string notCamera = path + " is not a camera parameter file: ";
  if (const int version = artoolkit5VersionOfLength(bytes); version > 1) {
    reason = path + " is an ARToolKit 5 camera file (distortion version " + std::to_string(version) +
             "), which the tracker does not read: convert it with tobrel-cparam from-artoolkit5";
    return false;
  }
  if (bytes < static_cast<std::uintmax_t>(markers::kCameraRecordBytes)) {
    reason = notCamera + "it is shorter than one 136-byte record";
    return false;
  }
  markers::CameraParam camera;
  const markers::CameraFileFault loaded = markers::readCameraFile(path, camera);
  if (loaded == markers::CameraFileFault::kLongerRecords) {
    reason = notCamera + "it " + markers::describeCameraFileFault(loaded);
    return false;
  }
  if (loaded != markers::CameraFileFault::kNone) camera = rawFirstRecord(path);
  if (std::string fault = cameraRecordFault(camera); !fault.empty() || loaded != markers::CameraFileFault::kNone) {
    reason = notCamera + (fault.empty() ? "no usable record" : fault);
    return false;
  }
  out = camera;
  return true;
}

}  // namespace tools
