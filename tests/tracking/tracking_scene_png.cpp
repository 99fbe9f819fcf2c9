// The tracking fixtures' scenes written as PNG (imgcodecs), apart from the
// rest of tracking_scene.cpp so that a test that writes no picture links
// without it.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/tracking/tracking_scene.h"

namespace tracking_test {

namespace {

// The size goes both into the options and into the camera record, so the projection and the
// picture agree; the given camera may be recorded for another size.
cv::Mat renderColour(const markers::CameraParam& camera, const std::vector<sim::SceneMarker>& markers,
                     std::vector<sim::MarkerTruth>* truth, int width, int height) {
  sim::SceneOptions options;
  options.width = width;
  options.height = height;
  options.colour = true;
  options.background = cv::Scalar(235, 230, 220);
  options.blurSigma = 0.5;
  return sim::renderScene(markers::changeCameraSize(camera, width, height), markers, options, truth);
}

}  // namespace

std::string writeScenePng(const std::string& name, const std::vector<sim::SceneMarker>& markers,
                          std::vector<sim::MarkerTruth>* truth, int width, int height) {
  return writePixelsPng(name, renderColour(sceneCamera(), markers, truth, width, height));
}

std::string writeScenePngThrough(const markers::CameraParam& camera, const std::string& name,
                                 const std::vector<sim::SceneMarker>& markers) {
  // Passes no truth, so the caller gets the picture alone.
  return writePixelsPng(name, renderColour(camera, markers, nullptr, 640, 480));
}

std::string writePixelsPng(const std::string& name, const cv::Mat& rgb) {
  // imwrite takes three-channel pixels as blue, green, red, so red and blue change places first.
  // Without this a reader of the PNG would see them swapped. The caller's image stays as it was,
  // since the result goes to a new one.
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  const std::string path = scratchDir() + "/" + name + ".png";
  // An empty path tells the caller that nothing was written.
  if (!cv::imwrite(path, bgr)) return {};
  return path;
}

}  // namespace tracking_test
