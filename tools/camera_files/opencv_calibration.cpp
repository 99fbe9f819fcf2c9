/*
 * Turns a calibration file into an OpenCvCamera or a one-line reason for refusing it. The path is
 * checked before OpenCV opens it; then the matrix, the coefficients and the picture size are
 * looked up under their alternative spellings and checked for shape, and checkOpenCvCamera judges
 * the values last. The first problem ends the reading, and OpenCV's exceptions from opening the
 * file or reading a matrix are replaced by wording of this code's own.
 */
#include "tools/camera_files/opencv_calibration.h"

#include <cmath>
#include <filesystem>
#include <initializer_list>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "tools/cli/input_path.h"

namespace tools {
namespace {

// The first of `names` that the file holds, or an empty node.
cv::FileNode findKey(const cv::FileStorage& storage, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    cv::FileNode node = storage[name];
    // A key written without a value counts as absent, so a later spelling can still supply it.
    if (!node.empty() && !node.isNone()) return node;
  }
  return {};
}

// A whole number of pixels from 1 to 16384, or nullopt with `error` set.
std::optional<int> readSide(const cv::FileNode& node, const std::string& key, std::string& error) {
  if (!node.isInt() && !node.isReal()) {
    error = key + " is not a number";
    return std::nullopt;
  }
  const double value = node.real();
  // Written as a negated range so that NaN, which fails both comparisons, is refused too; 640.0
  // passes and 640.5 does not.
  if (!(value >= 1.0 && value <= 16384.0) || value != std::floor(value)) {
    error = key + " must be a whole number of pixels from 1 to 16384";
    return std::nullopt;
  }
  return static_cast<int>(value);
}

bool readMatrix(const cv::FileNode& node, const char* key, cv::Mat& out, std::string& error) {
  try {
    node >> out;
  } catch (const cv::Exception&) {
    // A half-read matrix is dropped, so that emptiness alone marks a failed read below.
    out.release();
  }
  if (node.isMap() && out.empty()) {
    error = std::string(key) + " is not a matrix";
    return false;
  }
  if (!out.empty()) {
    // The caller's shape tests look only at rows and columns, which a matrix with several channels
    // could pass.
    if (out.channels() != 1) {
      error = std::string(key) + " is not a matrix of plain numbers";
      return false;
    }
    // The caller walks the coefficients with begin<double>(), which needs 64-bit elements whatever
    // type the file stored.
    out.convertTo(out, CV_64F);
  }
  return true;
}

}  // namespace

bool readOpenCvCalibration(const std::string& path, const std::optional<std::pair<int, int>>& size, OpenCvCamera& out,
                           std::string& error) {
  // Must come before open(), which could block on a FIFO.
  if (error = inputPathProblem(path); !error.empty()) return false;
  cv::FileStorage storage;
  try {
    if (!storage.open(path, cv::FileStorage::READ)) {
      error = path + " is not an OpenCV calibration file (YAML, XML or JSON)";
      return false;
    }
  } catch (const cv::Exception&) {
    error = path + " is not an OpenCV calibration file (YAML, XML or JSON that OpenCV can parse)";
    return false;
  }
  cv::Mat matrix;
  cv::Mat coefficients;
  const cv::FileNode matrixNode = findKey(storage, {"camera_matrix", "Camera_Matrix", "cameraMatrix"});
  if (matrixNode.empty()) {
    error = path + " holds no camera_matrix (nor Camera_Matrix)";
    return false;
  }
  if (!readMatrix(matrixNode, "camera_matrix", matrix, error)) return false;
  if (matrix.rows != 3 || matrix.cols != 3) {
    error = path + ": camera_matrix is not 3 x 3";
    return false;
  }
  const cv::FileNode distortionNode =
      findKey(storage, {"distortion_coefficients", "Distortion_Coefficients", "distCoeffs", "dist_coeffs"});
  if (!distortionNode.empty() && !readMatrix(distortionNode, "distortion_coefficients", coefficients, error)) {
    return false;
  }
  // 1 x 5 and 5 x 1 both pass and give the same list; an empty matrix means no distortion.
  if (!coefficients.empty() && coefficients.rows != 1 && coefficients.cols != 1) {
    error = path + ": distortion_coefficients is not a row or a column";
    return false;
  }
  const cv::FileNode widthNode = findKey(storage, {"image_width", "image_Width", "imageWidth"});
  const cv::FileNode heightNode = findKey(storage, {"image_height", "image_Height", "imageHeight"});
  // One side alone is refused, even when `size` could supply the other.
  if (widthNode.empty() != heightNode.empty()) {
    error = path + " names only one of image_width and image_height";
    return false;
  }
  if (widthNode.empty()) {
    if (!size) {
      error = path + " holds no image_width and image_height: give the calibration's picture size with --size WxH";
      return false;
    }
    out.size = cv::Size(size->first, size->second);
  } else {
    const auto width = readSide(widthNode, "image_width", error);
    if (!width) {
      error = path + ": " + error;
      return false;
    }
    const auto height = readSide(heightNode, "image_height", error);
    if (!height) {
      error = path + ": " + error;
      return false;
    }
    out.size = cv::Size(*width, *height);
    // Focal lengths and centre are in pixels of the calibrated picture, so a 640x480 calibration
    // is not taken for --size 1280x720.
    if (size && (size->first != *width || size->second != *height)) {
      error = path + " is a calibration for " + std::to_string(*width) + "x" + std::to_string(*height) +
              ", not for --size " + std::to_string(size->first) + "x" + std::to_string(size->second);
      return false;
    }
  }
  out.matrix = cv::Matx33d(matrix);
  out.distortion.clear();
  if (!coefficients.empty()) out.distortion.assign(coefficients.begin<double>(), coefficients.end<double>());
  // Also puts limits on a size that came from the caller, which has not passed through readSide.
  // `out` is already filled here, so it must not be used after a false return.
  if (const std::string problem = checkOpenCvCamera(out); !problem.empty()) {
    error = path + ": " + problem;
    return false;
  }
  return true;
}

}  // namespace tools
