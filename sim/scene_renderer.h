// Renders square markers seen through a camera model, with ground truth:
// the fixture of the tracker's tests and the picture of the virtual
// marker-scene camera.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"

namespace sim {

struct SceneMarker {
  // The marker's inner pattern (grey CV_8UC1 or RGB CV_8UC3, any square size);
  // it fills the central half of the marker, inside a black border a quarter
  // of the side wide. Pattern row 0 runs along the marker's +y edge, column 0
  // at its -x edge: the layout of orientation 0 of a pattern file.
  cv::Mat pattern;
  double width = 80.0;          // side of the printed square, in the unit of the pose
  double transform[3][4] = {};  // marker -> camera: rotation columns and origin
};

struct SceneOptions {
  int width = 640;  // image size, pixels
  int height = 480;
  bool colour = false;                   // CV_8UC3 RGB when true, else CV_8UC1
  cv::Scalar background{255, 255, 255};  // RGB (grey uses the first value)
  int supersample = 4;                   // samples per pixel along each axis
  double blurSigma = 0.0;                // Gaussian blur after rendering, pixels; 0 = none
  double noiseSigma = 0.0;               // additive Gaussian noise, grey levels; 0 = none
  double gradient = 0.0;                 // lighting falloff from left to right, 0..1; 0 = none
  std::uint32_t seed = 1;                // noise seed: the same options give the same image
};

struct MarkerTruth {
  // Outer corners in observed (distorted) image pixels, in the order of the
  // marker points (-w/2, +w/2), (+w/2, +w/2), (+w/2, -w/2), (-w/2, -w/2).
  double corners[4][2] = {};
  double transform[3][4] = {};  // as given
  bool inFront = false;         // every corner lies in front of the camera
  bool inside = false;          // every corner lies inside the image
};

// Draws `markers` in order (later ones over earlier ones) through `camera`
// (its projection matrix and lens distortion, for the image size of
// `options`) and returns the image; fills `truth` with one entry per marker.
// Pixel (x, y) covers the observed positions x - 0.5 ... x + 0.5 and
// y - 0.5 ... y + 0.5, its centre at (x, y) as the detector counts
// coordinates; the true corners use the same coordinates. An empty size
// gives an empty image, as does a picture that could not be made (memory
// ran out), then with no truth. Safe to call from several threads at once.
cv::Mat renderScene(const markers::CameraParam& camera, const std::vector<SceneMarker>& markers,
                    const SceneOptions& options, std::vector<MarkerTruth>* truth = nullptr) noexcept;

}  // namespace sim
