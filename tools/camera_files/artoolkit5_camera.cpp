/*
 * Turns the big-endian bytes of an ARToolKit 5 camera file into a checked record and then into a
 * lens function that the 2.x fit can sample. The file's length selects the distortion version, and
 * factorCount() ties that version to the number of doubles behind the matrix. Reading runs from
 * length to decoding to checkCamera(), and the caller's record is assigned only when all of them
 * succeed. The lens step relies on the factor order and count that decoding leaves behind.
 */
#include "tools/camera_files/artoolkit5_camera.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "markers/config.h"
#include "tools/camera_files/camera_file.h"

namespace tools {
namespace {

// 8 bytes of size plus 12 doubles make 104; version 1 adds 4 factors of 8 bytes, giving 136.
constexpr int kHeaderBytes = 8 + 12 * 8;  // size and projection matrix
using markers::config::kDistortionFactorScale;

// Builds the value by shifting, so the host's byte order does not matter: 00 00 02 80 gives 640.
// `count` may be at most 8, or the leading bytes are shifted out.
std::uint64_t bigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// The 0 for an unknown version doubles as the validity test in decodeArtoolkit5Camera().
int factorCount(int version) {
  switch (version) {
    case 1: return 4;
    case 2: return 5;
    case 3: return 6;
    case 4: return 9;
    default: return 0;
  }
}

// Returns the first fault found, or an empty string. `factors` must already hold the version's
// full count, since it is indexed without a check.
std::string checkCamera(const Artoolkit5Camera& camera) {
  // Size and matrix as the tracker checks a 2.x record; the factors by version.
  markers::CameraParam record;
  record.xsize = camera.xsize;
  record.ysize = camera.ysize;
  std::copy(&camera.mat[0][0], &camera.mat[0][0] + 12, &record.mat[0][0]);
  // A neutral scale for the record check; the file's own factors are not copied into the record
  // but judged below.
  record.dist[3] = 1.0;
  if (std::string fault = cameraRecordFault(record); !fault.empty()) return fault;
  for (const double v : camera.factors) {
    if (!std::isfinite(v)) return "a distortion factor is not finite";
  }
  // The scale's place depends on the version: index 3 in version 1, 4 in version 2, 8 in version
  // 4.
  const double scale = camera.version == 4 ? camera.factors[8] : camera.factors[camera.version == 1 ? 3 : 4];
  if (!(scale > 0.0)) return "the distortion scale is not positive";
  // The version 4 lens divides by these two values.
  if (camera.version == 4 && !(camera.factors[4] > 0.0 && camera.factors[5] > 0.0)) {
    return "the distortion's focal lengths are not positive";
  }
  return {};
}

}  // namespace

// Only exact lengths match, so a file of two 136-byte records (272 bytes) gives 0.
int artoolkit5VersionOfLength(std::uintmax_t bytes) {
  for (int version = 1; version <= 4; ++version) {
    if (bytes == static_cast<std::uintmax_t>(kHeaderBytes + 8 * factorCount(version))) return version;
  }
  return 0;
}

// The order must match the indices that artoolkit5Lens() uses, for example "scale" at f[8] in
// version 4.
std::vector<std::string> artoolkit5FactorNames(int version) {
  switch (version) {
    case 1: return {"centre x", "centre y", "factor", "scale"};
    case 2: return {"centre x", "centre y", "factor 1", "factor 2", "scale"};
    case 3: return {"factor 1", "factor 2", "factor 3", "factor 4", "factor 5", "factor 6"};
    case 4: return {"k1", "k2", "p1", "p2", "fx", "fy", "x0", "y0", "scale"};
    default: return {};
  }
}

// Bytes beyond the record are ignored, which lets a caller decode just the first record of a
// longer file. `out` is left alone on failure.
bool decodeArtoolkit5Camera(const std::vector<unsigned char>& bytes, int version, Artoolkit5Camera& out) {
  if (factorCount(version) == 0 || bytes.size() < static_cast<std::size_t>(kHeaderBytes + 8 * factorCount(version))) {
    return false;
  }
  // Clears factors of an earlier decode, as the loop below appends.
  out = Artoolkit5Camera{};
  out.version = version;
  // The bit cast keeps the sign, so a negative stored size stays negative for the later check to
  // judge.
  out.xsize = std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(bytes.data(), 4)));
  out.ysize = std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(bytes.data() + 4, 4)));
  std::size_t offset = 8;
  for (auto& row : out.mat) {
    for (double& v : row) {
      v = std::bit_cast<double>(bigEndian(bytes.data() + offset, 8));
      offset += 8;
    }
  }
  for (int i = 0; i < factorCount(version); ++i, offset += 8) {
    out.factors.push_back(std::bit_cast<double>(bigEndian(bytes.data() + offset, 8)));
  }
  return true;
}

bool readArtoolkit5Camera(const std::string& path, Artoolkit5Camera& out, std::string& error) {
  std::error_code sizeError;
  const auto bytes = std::filesystem::file_size(path, sizeError);
  if (sizeError) {
    error = "cannot read " + path;
    return false;
  }
  const int version = artoolkit5VersionOfLength(bytes);
  if (version == 0) {
    error =
        path + " is " + std::to_string(bytes) + " bytes long: ARToolKit 5 camera files are 136, 144, 152 or 176 bytes";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> data(static_cast<std::size_t>(bytes));
  // Also fails when the file has become shorter since its size was taken.
  if (!file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
    error = "cannot read " + path;
    return false;
  }
  Artoolkit5Camera camera;
  // The result can be ignored: the version was derived from this very length, so the bytes
  // suffice.
  decodeArtoolkit5Camera(data, version, camera);
  if (const std::string problem = checkCamera(camera); !problem.empty()) {
    error = path + " is not a usable camera file: " + problem;
    return false;
  }
  out = camera;
  return true;
}

bool artoolkit5Lens(const Artoolkit5Camera& camera, LensModel& lens, std::string& error) {
  lens.size = cv::Size(camera.xsize, camera.ysize);
  // The left 3 x 3 part of the matrix; the fourth column is dropped.
  lens.matrix = cv::Matx33d(camera.mat[0][0], camera.mat[0][1], camera.mat[0][2], camera.mat[1][0], camera.mat[1][1],
                            camera.mat[1][2], camera.mat[2][0], camera.mat[2][1], camera.mat[2][2]);
  // The lambdas capture this by value, so the lens stays usable after `camera` is gone.
  const std::vector<double> f = camera.factors;
  switch (camera.version) {
    case 1:
      lens.idealToObserved = [f](const cv::Point2d& ideal) {
        const double dist[4] = {f[0], f[1], f[2], f[3]};
        cv::Point2d observed;
        markers::idealToObserved(dist, ideal.x, ideal.y, observed.x, observed.y);
        return observed;
      };
      return true;
    case 2:
      // Two radial terms about the centre, the second stored times 1e13,
      // after the zoom by the scale.
      lens.zooms = true;
      // With scale 1 and f[2] = 10, a point 100 pixels right of the centre has d = 10000 and p =
      // 0.999, so it is observed at 99.9 pixels.
      lens.idealToObserved = [f](const cv::Point2d& ideal) {
        const double x = (ideal.x - f[0]) * f[4];
        const double y = (ideal.y - f[1]) * f[4];
        const double d = x * x + y * y;
        const double p = 1.0 - f[2] / kDistortionFactorScale * d - f[3] / kDistortionFactorScale / 1e5 * d * d;
        return cv::Point2d(x * p + f[0], y * p + f[1]);
      };
      return true;
    case 4:
      // OpenCV's radial and tangential terms in coordinates normalised by
      // the distortion's own focal lengths and centre, zoomed by `scale`
      // (the file's matrix is the picture's divided by it). The factors'
      // own focal lengths and centre are a matrix of their own for the
      // same rays.
      lens.zooms = true;
      // fitArToolKitCamera() also fits against this matrix and keeps whichever result has the
      // smaller mean error.
      lens.otherMatrices = {cv::Matx33d(f[4], 0.0, f[6], 0.0, f[5], f[7], 0.0, 0.0, 1.0)};
      // With scale 1, fx = 500, k1 = -0.2 and the other terms 0, a point 250 pixels right of x0
      // has x = 0.5, l = 0.25 and radial = 0.95, so it is observed at 237.5 pixels.
      lens.idealToObserved = [f](const cv::Point2d& ideal) {
        const double x = (ideal.x - f[6]) * f[8] / f[4];
        const double y = (ideal.y - f[7]) * f[8] / f[5];
        const double l = x * x + y * y;
        const double radial = 1.0 + f[0] * l + f[1] * l * l;
        return cv::Point2d((x * radial + 2.0 * f[2] * x * y + f[3] * (l + 2.0 * x * x)) * f[4] + f[6],
                           (y * radial + f[2] * (l + 2.0 * y * y) + 2.0 * f[3] * x * y) * f[5] + f[7]);
      };
      return true;
    // Also reached by versions outside 1 to 4. The size and matrix of `lens` are already set here,
    // but idealToObserved is not.
    default:
      error =
          "the lens model of distortion version 3 is not converted; convert the camera's OpenCV "
          "calibration with from-opencv, or calibrate again with tobrel-calibrate";
      return false;
  }
}

}  // namespace tools
