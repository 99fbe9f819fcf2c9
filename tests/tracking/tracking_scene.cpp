/*
 * Builds the fixtures for the tracking tests: camera parameter files, marker pattern files, scene
 * markers with known poses, and a session that drives the plugin's calls against virtual cameras.
 * The file writers save into one per-process scratch directory and return the path, or an empty
 * string when a step fails. A HostSession registers its cameras before init(); connect() then
 * picks a device and mode, and stream() starts video and waits until a pixel can be read.
 */
#include "tests/tracking/tracking_scene.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>

#include "platform/environment.h"
#include "platform/path_text.h"

#include "markers/pattern_file.h"
#include "plugin/UnityTobrel.h"
#include "tests/support/virtual_camera.h"

namespace tracking_test {

namespace {

std::filesystem::path makeScratchDir() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tobrel-tracking-" + std::to_string(platform::processId()));
  std::filesystem::create_directories(dir);
  // std::atexit takes a plain function pointer, so the lambda cannot capture dir and rebuilds the
  // path; both expressions must stay identical. The error_code overload keeps a failed removal
  // from throwing during exit.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("tobrel-tracking-" + std::to_string(platform::processId())), ignored);
  });
  return dir;
}

std::string inScratch(const std::string& name) { return scratchDir() + "/" + name; }

constexpr double kPi = std::numbers::pi;

}  // namespace

const std::string& scratchDir() {
  // The static initialiser runs once, on first use, so the directory is created and its cleanup
  // registered a single time.
  static const std::string dir = makeScratchDir().string();
  return dir;
}

markers::CameraParam sceneCamera() {
  markers::CameraParam camera;
  camera.xsize = 640;
  camera.ysize = 480;
  const double mat[3][4] = {{700.0, 0.0, 320.5, 0.0}, {0.0, 705.0, 240.5, 0.0}, {0.0, 0.0, 1.0, 0.0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) camera.mat[r][c] = mat[r][c];
  camera.dist[0] = 318.5;
  camera.dist[1] = 243.5;
  camera.dist[2] = 20.0;
  camera.dist[3] = 1.0;
  return camera;
}

std::string writeSceneCamera() {
  const std::string path = inScratch("camera.dat");
  if (markers::saveCameraParam(path, sceneCamera()) != 0) return {};
  return path;
}

markers::CameraParam distortionFreeCamera() {
  markers::CameraParam camera = sceneCamera();
  // The other values come from sceneCamera(), so an edit there changes both cameras.
  camera.dist[2] = 0.0;
  return camera;
}

std::string writeDistortionFreeCamera() {
  const std::string path = inScratch("camera-distortion-free.dat");
  if (markers::saveCameraParam(path, distortionFreeCamera()) != 0) return {};
  return path;
}

cv::Mat patternCells(int which) {
  // White cells with a dark design that no quarter turn maps onto itself.
  cv::Mat cells(16, 16, CV_8UC1, cv::Scalar(255));
  switch (which) {
    case 0:  // an L
      // Rect takes x, y, width, height: this bar covers columns 2 to 5 and rows 2 to 13.
      cells(cv::Rect(2, 2, 4, 12)).setTo(0);
      cells(cv::Rect(2, 10, 12, 4)).setTo(0);
      break;
    case 1:  // a block in one corner and a bar
      cells(cv::Rect(1, 1, 7, 7)).setTo(0);
      cells(cv::Rect(10, 3, 3, 12)).setTo(0);
      break;
    // Any number other than 0 or 1 lands here, so 2 and 3 give the same design under different
    // file names.
    default:  // a T off centre
      cells(cv::Rect(1, 2, 14, 3)).setTo(0);
      cells(cv::Rect(9, 5, 3, 10)).setTo(0);
      break;
  }
  return cells;
}

std::string writePatternFile(int which) {
  const cv::Mat cells = patternCells(which);
  std::array<markers::PatternGrid, markers::config::kOrientations> grids;
  // A freshly allocated Mat has no gaps between rows, so one pointer reaches all 256 cells.
  if (!markers::makeOrientations(cells.ptr<std::uint8_t>(), 1, grids)) return {};
  const std::string path = inScratch("pattern" + std::to_string(which) + ".patt");
  if (!markers::savePattern(path, grids)) return {};
  return path;
}

// Returns the 3x4 matrix [Rx(180 + tilt) * Rz(spin) | x y z]. With tilt and spin 0 the rotation is
// diag(1, -1, -1); with spin 90 the marker's +x maps to camera -y. The translation is stored as
// given, unaffected by the angles.
std::array<std::array<double, 4>, 3> markerPose(double x, double y, double z, double tiltDegrees, double spinDegrees) {
  // Facing the camera is a half turn about x (marker +z towards the camera,
  // marker +y up in the picture); then the tilt about the camera's x axis;
  // the spin turns the marker in its own plane first.
  const double t = (180.0 + tiltDegrees) * kPi / 180.0;
  const double s = spinDegrees * kPi / 180.0;
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}};
  const double rz[3][3] = {{std::cos(s), -std::sin(s), 0}, {std::sin(s), std::cos(s), 0}, {0, 0, 1}};
  std::array<std::array<double, 4>, 3> pose{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int i = 0; i < 3; ++i) sum += rx[r][i] * rz[i][c];
      pose[r][c] = sum;
    }
  }
  pose[0][3] = x;
  pose[1][3] = y;
  pose[2][3] = z;
  return pose;
}

sim::SceneMarker sceneMarker(const cv::Mat& pattern, double width, const std::array<std::array<double, 4>, 3>& pose) {
  sim::SceneMarker marker;
  marker.pattern = pattern;
  marker.width = width;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) marker.transform[r][c] = pose[r][c];
  return marker;
}

HostSession::HostSession(std::vector<VirtualCamera> cameras) {
  std::vector<std::string> entries;
  // imagefreeze repeats the single decoded PNG, turning a still picture into a continuous stream.
  for (const VirtualCamera& camera : cameras)
    entries.push_back(tobrel::test::virtualCamera(
        camera.name, "filesrc location=" + platform::launchPath(camera.png) + " ! pngdec ! imagefreeze", camera.modes));
  tobrel::test::setVirtualCameras(tobrel::test::joinCameras(entries));
  started_ = init();
}

// Undoes the setup from tracking down to the plugin itself, whatever started_ holds and however
// far the session got.
HostSession::~HostSession() {
  cleanupARToolkit();
  stopVideoStream();
  disconnectFromDevice();
  release();
}

// The first device with this name decides the result. A width of 0 accepts the mode the device
// opens with and ignores height. If no mode fits, it returns false with the device still
// connected.
bool HostSession::connect(const std::string& name, int width, int height) {
  stopVideoStream();
  const int devices = nrOfDevices();
  for (int device = 0; device < devices; ++device) {
    char text[256] = {};
    if (!getDeviceInfo(device, text) || name != text) continue;
    int size[2] = {0, 0};
    if (!connectToDevice(device, size)) return false;
    if (width == 0 || (size[0] == width && size[1] == height)) return true;
    const int modes = nrOfSupportedModes();
    for (int mode = 0; mode < modes; ++mode) {
      int data[3] = {0, 0, 0};
      // Only width and height are compared, so the first mode of that size wins whatever data[2]
      // holds.
      if (getModeData(mode, data) && data[0] == width && data[1] == height) return setMode(mode, size);
    }
    return false;
  }
  return false;
}

// When the start fails, the && skips the wait.
bool HostSession::stream(bool colour) { return startVideoStream(colour ? 1 : 0) && waitForFrame(); }

void HostSession::stop() { stopVideoStream(); }

bool waitForFrame() {
  return tobrel::test::waitUntil([] {
    // Reset to -1 on every poll, so the wait ends only once getPixel has written a red value of 0
    // or more; a black pixel counts too.
    float rgb[3] = {-1.0f, -1.0f, -1.0f};
    getPixel(0, 0, rgb);
    return rgb[0] >= 0.0f;
  });
}

}  // namespace tracking_test
