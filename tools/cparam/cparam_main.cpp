// tobrel-cparam: writes a camera parameter file (ARToolKit's binary format)
// from a pinhole model or an OpenCV calibration, and shows what a file holds.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "markers/camera_param.h"
#include "markers/config.h"
#include "tools/support/options.h"
#include "tools/support/tool_report.h"

namespace {

using markers::config::kDistortionFactorScale;

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage:\n"
      "  tobrel-cparam write OUTPUT --size WxH --focal FX[,FY] [--centre CX,CY]\n"
      "                [--distortion FACTOR]\n"
      "      A camera file for a pinhole camera: image size and focal lengths in pixels,\n"
      "      principal point (default: the picture's middle, ((W-1)/2, (H-1)/2)) and\n"
      "      the radial distortion factor as stored in the file (default 0, none;\n"
      "      positive: barrel distortion; 20 moves a corner of a 640x480 picture\n"
      "      about 13 pixels towards the centre).\n"
      "  tobrel-cparam from-opencv CALIBRATION OUTPUT [--distortion FACTOR]\n"
      "      A camera file from an OpenCV calibration (cv::FileStorage YAML, XML or\n"
      "      JSON with camera_matrix, image_width and image_height). The factor is\n"
      "      approximated from distortion_coefficients' k1 unless given.\n"
      "  tobrel-cparam show FILE [--exact]\n"
      "      Prints what a camera file holds (--exact: every value to 17 digits).\n",
      out);
}

constexpr tools::ToolReport kReport{"tobrel-cparam", printUsage};

// The model moves a point at radius r to r (1 - p r^2); beyond the radius
// where 1 - 3 p r^2 = 0 it folds back and can no longer be inverted. Such a
// fold inside the picture means the factor cannot describe a real lens.
bool distortionFoldsInside(const markers::CameraParam& camera) {
  const double p = camera.dist[2] / kDistortionFactorScale;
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

std::string checkCamera(const markers::CameraParam& camera) {
  if (camera.xsize <= 0 || camera.ysize <= 0) return "the image size must be positive";
  if (!(camera.mat[0][0] > 0.0) || !(camera.mat[1][1] > 0.0)) return "focal lengths must be positive";
  for (const auto& row : camera.mat) {
    for (const double v : row) {
      if (!std::isfinite(v)) return "the camera matrix holds a value that is not finite";
    }
  }
  if (camera.mat[0][2] < 0.0 || camera.mat[0][2] > camera.xsize || camera.mat[1][2] < 0.0 ||
      camera.mat[1][2] > camera.ysize) {
    return "the principal point lies outside the picture";
  }
  if (!std::isfinite(camera.dist[2])) return "the distortion factor is not finite";
  if (distortionFoldsInside(camera)) {
    return "the distortion factor is too large: the lens model folds back inside the picture";
  }
  return {};
}

int save(const markers::CameraParam& camera, const std::string& output) {
  if (const std::string problem = checkCamera(camera); !problem.empty()) return kReport.refuse(problem);
  if (markers::saveCameraParam(output, camera) != 0) return kReport.refuse("cannot write " + output);
  std::printf("wrote %s: %d x %d, fx %.3f, fy %.3f, centre (%.3f, %.3f), distortion factor %g\n",
              output.c_str(), camera.xsize, camera.ysize, camera.mat[0][0], camera.mat[1][1],
              camera.mat[0][2], camera.mat[1][2], camera.dist[2]);
  return 0;
}

int writeFromModel(const tools::Options& options) {
  if (options.positional().size() != 2) return kReport.usageError("write takes one OUTPUT file");
  if (!options.has("size") || !options.has("focal")) return kReport.usageError("write needs --size and --focal");
  const auto size = tools::parseSize(options.value("size"));
  if (!size) return kReport.usageError("--size must look like 640x480");
  const auto focal = tools::parsePair(options.value("focal"), true);
  if (!focal) return kReport.usageError("--focal must be FX or FX,FY (pixels)");
  const auto [width, height] = *size;
  std::pair<double, double> centre{(width - 1) / 2.0, (height - 1) / 2.0};
  if (options.has("centre")) {
    const auto given = tools::parsePair(options.value("centre"), false);
    if (!given) return kReport.usageError("--centre must be CX,CY (pixels)");
    centre = *given;
  }
  double factor = 0.0;
  if (options.has("distortion")) {
    const auto given = tools::parseDouble(options.value("distortion"));
    if (!given) return kReport.usageError("--distortion must be a number");
    factor = *given;
  }
  const markers::CameraParam camera =
      markers::makeCamera(width, height, focal->first, focal->second, centre.first, centre.second, factor);
  return save(camera, options.positional()[1]);
}

int writeFromOpenCv(const tools::Options& options) {
  if (options.positional().size() != 3) return kReport.usageError("from-opencv takes CALIBRATION and OUTPUT");
  const std::string input = options.positional()[1];
  if (!std::filesystem::is_regular_file(input)) return kReport.refuse("no such file: " + input);
  cv::Mat matrix;
  cv::Mat coefficients;
  int width = 0;
  int height = 0;
  try {
    cv::FileStorage storage(input, cv::FileStorage::READ);
    if (!storage.isOpened()) return kReport.refuse("cannot read " + input + " as an OpenCV file");
    storage["camera_matrix"] >> matrix;
    storage["distortion_coefficients"] >> coefficients;
    storage["image_width"] >> width;
    storage["image_height"] >> height;
  } catch (const cv::Exception& e) {
    return kReport.refuse(input + " is not a readable OpenCV file: " + e.msg);
  }
  if (matrix.rows != 3 || matrix.cols != 3) return kReport.refuse(input + " holds no 3x3 camera_matrix");
  if (width <= 0 || height <= 0) return kReport.refuse(input + " holds no positive image_width and image_height");
  matrix.convertTo(matrix, CV_64F);
  const double fx = matrix.at<double>(0, 0);
  const double fy = matrix.at<double>(1, 1);
  double factor = 0.0;
  if (options.has("distortion")) {
    const auto given = tools::parseDouble(options.value("distortion"));
    if (!given) return kReport.usageError("--distortion must be a number");
    factor = *given;
  } else if (!coefficients.empty() && fx > 0.0 && fy > 0.0) {
    // OpenCV moves a normalised point by (1 + k1 r^2), r in focal lengths;
    // this model by (1 - p r^2), r in pixels: to first order p = -k1 / f^2.
    coefficients.convertTo(coefficients, CV_64F);
    const double k1 = coefficients.at<double>(0);
    factor = -k1 / (fx * fy) * kDistortionFactorScale;
    std::printf("distortion factor %g approximated from k1 = %g (only the first radial term)\n", factor, k1);
  }
  markers::CameraParam camera =
      markers::makeCamera(width, height, fx, fy, matrix.at<double>(0, 2), matrix.at<double>(1, 2), factor);
  camera.mat[0][1] = matrix.at<double>(0, 1);  // skew, which the model keeps
  return save(camera, options.positional()[2]);
}

int show(const tools::Options& options) {
  if (options.positional().size() != 2) return kReport.usageError("show takes one FILE");
  const std::string path = options.positional()[1];
  if (!std::filesystem::is_regular_file(path)) return kReport.refuse("no such file: " + path);
  markers::CameraParam camera;
  if (markers::loadCameraParam(path, camera) != 0) {
    return kReport.refuse(path + " is not a camera parameter file (too short, or no usable record)");
  }
  std::error_code ignored;
  const auto bytes = std::filesystem::file_size(path, ignored);
  const bool exact = options.has("exact");
  const char* number = exact ? " %24.17g" : " %12.6f";
  std::printf("file: %s (%llu bytes, %llu whole record(s); the tracker reads the first)\n", path.c_str(),
              static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(bytes / markers::kCameraRecordBytes));
  std::printf("image size: %d x %d pixels\n", camera.xsize, camera.ysize);
  std::printf("projection matrix:\n");
  for (const auto& row : camera.mat) {
    for (const double v : row) std::printf(number, v);
    std::printf("\n");
  }
  std::printf("distortion centre:");
  std::printf(number, camera.dist[0]);
  std::printf(number, camera.dist[1]);
  std::printf("\ndistortion factor:");
  std::printf(number, camera.dist[2]);
  std::printf("   (divided by 1e8 in the model)\nscale:");
  std::printf(number, camera.dist[3]);
  std::printf("\n");
  const double fx = camera.mat[0][0];
  const double fy = camera.mat[1][1];
  if (fx > 0.0 && fy > 0.0) {
    const double degrees = 180.0 / std::numbers::pi;
    std::printf("field of view: %.1f x %.1f degrees\n", 2.0 * std::atan(camera.xsize / (2.0 * fx)) * degrees,
                2.0 * std::atan(camera.ysize / (2.0 * fy)) * degrees);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return tools::runToolCommand(argc, argv, kReport, {"size", "focal", "centre", "distortion"}, {"exact"},
                               {{"write", writeFromModel}, {"from-opencv", writeFromOpenCv}, {"show", show}});
}
