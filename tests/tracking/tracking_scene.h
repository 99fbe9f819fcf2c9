// Fixtures of the tracking export tests: a camera model and patterns written
// to files, marker scenes rendered with ground truth and written to PNG, and
// a host session that streams a PNG through a virtual camera.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "markers/camera_param.h"
#include "sim/scene_renderer.h"

namespace tracking_test {

// A folder of this test process's own under the temporary folder, made on
// first use and removed at exit.
const std::string& scratchDir();

// A 640 x 480 camera with lens distortion (pose fits are well conditioned
// with it), written to a camera file.
markers::CameraParam sceneCamera();
std::string writeSceneCamera();
// sceneCamera() without lens distortion, written to a camera file.
markers::CameraParam distortionFreeCamera();
std::string writeDistortionFreeCamera();

// Three asymmetric 16 x 16 grey patterns, told apart by the tracker.
cv::Mat patternCells(int which);
// A pattern file of patternCells(which); its path.
std::string writePatternFile(int which);

// Marker-to-camera transform: the marker facing the camera, tilted about
// the camera's x axis by `tiltDegrees`, spun in its plane by `spinDegrees`,
// its centre at (x, y, z).
std::array<std::array<double, 4>, 3> markerPose(double x, double y, double z, double tiltDegrees, double spinDegrees);

sim::SceneMarker sceneMarker(const cv::Mat& pattern, double width, const std::array<std::array<double, 4>, 3>& pose);

// Renders `markers` through sceneCamera() (changed to width x height) in
// colour, writes the picture to a PNG and returns its path; fills `truth`.
std::string writeScenePng(const std::string& name, const std::vector<sim::SceneMarker>& markers,
                          std::vector<sim::MarkerTruth>* truth = nullptr, int width = 640, int height = 480);
// The same through another camera (640 x 480 record).
std::string writeScenePngThrough(const markers::CameraParam& camera, const std::string& name,
                                 const std::vector<sim::SceneMarker>& markers);
// A PNG of the given RGB pixels, rows top first.
std::string writePixelsPng(const std::string& name, const cv::Mat& rgb);

// One virtual camera for the host session.
struct VirtualCamera {
  std::string name;
  std::string png;
  std::string modes;  // e.g. "640x480@30"
};

// The host's side of a run: init with the given virtual cameras (each PNG
// played by filesrc ! pngdec ! imagefreeze), connect, stream; the
// destructor ends the run as a host does (cleanupARToolkit, stopVideoStream,
// disconnectFromDevice, release).
class HostSession {
 public:
  explicit HostSession(std::vector<VirtualCamera> cameras);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  bool started() const { return started_; }
  // Connects the named camera (stopping a stream first) and applies its
  // mode of the given size when one is given; true on success.
  bool connect(const std::string& name, int width = 0, int height = 0);
  // startVideoStream, then waits (at most a few seconds) for the first
  // frame; true once a frame is there.
  bool stream(bool colour);
  void stop();

 private:
  bool started_ = false;
};

// True once the frame buffer holds a frame (getPixel writes).
bool waitForFrame();

}  // namespace tracking_test
