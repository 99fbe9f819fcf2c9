// The ARToolKit 2.x camera model for a camera calibrated with OpenCV's lens
// model. The 2.x model keeps one radial distortion factor about a centre of
// its own; both are fitted by least squares so that, over a grid of pixels
// covering the whole picture, the 2.x model sends each point where OpenCV's
// model does. The fit's mean and worst difference tell how well one factor
// follows the lens.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "markers/camera_param.h"

namespace tools {

// A calibration in OpenCV's terms: picture size, camera matrix and the
// distortion coefficients in OpenCV's order (k1 k2 p1 p2 [k3 [k4 k5 k6
// [s1 s2 s3 s4 [tx ty]]]]); an empty list means no distortion.
struct OpenCvCamera {
  cv::Size size;
  cv::Matx33d matrix;
  std::vector<double> distortion;
};

// A lens as the picture it makes: where each ideal pixel (a point as
// `matrix` projects it) is observed.
struct LensModel {
  cv::Size size;
  cv::Matx33d matrix;
  std::function<cv::Point2d(const cv::Point2d& ideal)> idealToObserved;
  // A lens model that zooms the picture about its distortion centre (the
  // scale of ARToolKit 5's files, whose matrix is then the picture's
  // divided by it): the 2.x model's own scale is fitted too. Otherwise it
  // stays 1, as for OpenCV's model, which keeps its matrix's magnification.
  bool zooms = false;
  // Other matrices the 2.x camera may take instead of `matrix`, each for
  // the same rays (a file's distortion may hold the picture's own focal
  // lengths and centre): the one whose fit follows the lens best is kept.
  std::vector<cv::Matx33d> otherMatrices;
};

// OpenCV's model of `camera` (which checkOpenCvCamera accepts).
LensModel openCvLens(const OpenCvCamera& camera);

// Above this worst difference (pixels) the 2.x model cannot follow the lens.
inline constexpr double kWorstFitWarning = 3.0;
// Above this worst difference (pixels) a camera file would place markers at
// the picture's edges nowhere near where they are: the fit is refused.
inline constexpr double kWorstFitRefusal = 25.0;

struct LensFit {
  markers::CameraParam camera;  // the lens's focal lengths, skew and principal point; fitted distortion
  double meanError = 0.0;       // pixels between the two models' observed points
  double worstError = 0.0;
  double worstUndoError = 0.0;  // pixels: the tracker's ideal point of each observed one against the lens's
  int points = 0;               // grid points compared
  bool factorLimited = false;   // the best factor folds back inside the picture; a smaller one is kept
};

// Empty when `camera` is usable (size 1 to 16384, finite positive focal
// lengths, principal point inside the picture, 0, 4, 5, 8, 12 or 14 finite
// coefficients of plausible size), else the reason, one line.
std::string checkOpenCvCamera(const OpenCvCamera& camera);

// Fits the 2.x model to `lens`, over a grid of the whole picture, its last
// row and column included. False, with `error` set, when the lens model is
// not that of a real lens (it folds back inside the picture, so that a
// point of the picture cannot be traced back through it, or its
// magnification changes by a factor of several across the picture), or the
// best 2.x model is more than kWorstFitRefusal off.
bool fitArToolKitCamera(const LensModel& lens, LensFit& fit, std::string& error);
// The same with the distortion factor given (stored value) and its centre
// at the principal point: only the differences are measured (a lens that
// folds back is refused all the same).
bool measureArToolKitCamera(const LensModel& lens, double factor, LensFit& fit, std::string& error);

// The fitted factor and centre and the fit's mean and worst difference, one line.
std::string describeFit(const LensFit& fit);
// Why the fit should not be trusted at the picture's edges (its worst
// difference is above kWorstFitWarning), or empty.
std::string fitWarning(const LensFit& fit);

}  // namespace tools
