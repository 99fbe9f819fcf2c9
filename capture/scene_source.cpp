/*
 * Implements a GStreamer push source that renders square markers moving in front of a camera model
 * and copies each picture into an RGB buffer. Property values collect in State::settings under the
 * object lock; start() copies them into a new Run, loads the camera and patterns and opens the
 * truth file, and setCaps() then adds the negotiated size, rate and scaled camera. For each
 * buffer, fill() waits until the frame is due, lets renderFrame() place, render, stamp and log the
 * markers, copies the rows and advances the frame counter. Motion time and noise seed come from
 * that counter and not from the clock, so pacing changes when a picture leaves, not what it shows.
 * unlock() and unlockStop() reach the waiting streaming thread through the pacing mutex and its
 * flag.
 */
#include "capture/scene_source.h"

#include <dlfcn.h>

#include <gst/base/gstpushsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/scene_stamp.h"
#include "markers/camera_param.h"
#include "markers/config.h"
#include "markers/pattern_file.h"
#include "markers/scene_renderer.h"

#ifndef TOBREL_SOURCE_DATA_DIR
// The build may define this; findDataDir() returns it as the last resort, without checking what it
// holds.
#define TOBREL_SOURCE_DATA_DIR ""
#endif

namespace capture {
namespace {

namespace fs = std::filesystem;

// The defaults below feed both the Settings initialisers and the param specs in class init, so a
// changed constant keeps the advertised and the real default equal.
constexpr int kDefaultMarkers = 3;
// markerTransform() relies on this limit: with four markers the excursions go left, up, down and
// right, and the last 2.5-second window ends exactly at the 15-second period.
constexpr int kMaxMarkers = 4;
constexpr double kDefaultMarkerWidth = 80.0;  // millimetres
constexpr guint kDefaultBackground = 0xdcd8d0;
constexpr double kDefaultBlur = 0.6;          // pixels
constexpr double kDefaultNoise = 2.0;         // grey levels
constexpr double kDefaultGradient = 0.1;
constexpr int kDefaultSupersample = 2;
constexpr int kMaxSupersample = 4;
constexpr guint kDefaultSeed = 1;
// Motion time base for a variable frame rate (0/1), frames per second.
constexpr double kFallbackRate = 30.0;
// Targets for fixate(), which matter when the caps still leave a range open; a size or rate fixed
// downstream wins.
constexpr int kPreferredWidth = 640;
constexpr int kPreferredHeight = 480;
constexpr int kPreferredRate = 30;

constexpr const char* kDefaultCameraFile = "camera_640x480.dat";
// Joined to the data folder in loadScene(), unlike entries of the patterns property, which are
// opened as given.
constexpr const char* kDefaultPatterns[] = {"patterns/tobrel-a.patt", "patterns/tobrel-b.patt",
                                            "patterns/tobrel-c.patt"};

// Held twice: State has the copy that properties edit, Run has the copy that streaming reads. That
// split lets a property change during a run without disturbing the frames being made.
struct Settings {
  std::string dataDir;
  // Empty selects the default camera file in the data folder.
  std::string cameraFile;
  std::string patterns;
  // Empty means that no truth is written.
  std::string truthFile;
  int markers = kDefaultMarkers;
  double markerWidth = kDefaultMarkerWidth;
  guint background = kDefaultBackground;
  double blur = kDefaultBlur;
  double noise = kDefaultNoise;
  double gradient = kDefaultGradient;
  int supersample = kDefaultSupersample;
  guint seed = kDefaultSeed;
  bool live = true;
  bool stamp = true;
};

// unique_ptr does not call its deleter for a null pointer, so fclose() never receives one.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What one run (start to stop) works with.
struct Run {
  Settings settings;                   // copied at start
  markers::CameraParam loadedCamera;   // as the file holds it
  markers::CameraParam camera;         // changed to the negotiated size
  std::vector<cv::Mat> patterns;       // orientation 0 of each pattern, 16 x 16 cells
  std::unique_ptr<std::FILE, FileCloser> truth;
  GstVideoInfo info{};
  // Set by setCaps(); until then info and camera are not usable and fill() refuses to run.
  bool negotiated = false;
  double rate = kFallbackRate;          // frames per second of the motion
  // Number of the next picture. fill() advances it after a buffer is complete, so an interrupted
  // wait repeats the same frame number.
  guint64 frame = 0;
  std::chrono::steady_clock::time_point firstFrameAt;
};

// One per element, from instance init to finalize. The mutex and condition variable cannot be
// moved, which is why the data of a run sits in its own struct that start() and stop() can replace
// as a whole.
struct State {
  Settings settings;  // guarded by the object lock
  Run run;            // streaming thread, between start and stop
  // Pacing: create() waits on `wake` until the frame is due or unlock() is called.
  std::mutex pacingMutex;
  std::condition_variable wake;
  // Guarded by pacingMutex. It lies outside Run, so start() and stop() leave it alone.
  bool flushing = false;
};

// ---- Finding the data folder ------------------------------------------------

bool holdsSceneData(const fs::path& dir) {
  // The error_code overload turns a missing or unreadable folder into false instead of an
  // exception. The camera file alone decides; patterns are not looked for here.
  std::error_code error;
  return !dir.empty() && fs::is_regular_file(dir / kDefaultCameraFile, error);
}

// Asks the dynamic loader which loaded object contains sceneSourceType() and returns the folder of
// that file, with symbolic links resolved. An empty path means that the lookup failed, and
// findDataDir() then skips the candidates beside the library.
fs::path libraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&sceneSourceType), &info) == 0 || !info.dli_fname) return {};
  std::error_code error;
  const fs::path file = fs::weakly_canonical(info.dli_fname, error);
  return error ? fs::path{} : file.parent_path();
}

// An explicit choice, by property or environment, is returned unchecked, so a mistyped folder
// shows up as a load error and is not silently replaced by another one. Only the folders near the
// library are probed. For a library in /opt/x/lib these are /opt/x/lib/data, /opt/x/data,
// /opt/data and /opt/x/share/unitytobrel/data, in that order.
fs::path findDataDir(const std::string& property) {
  if (!property.empty()) return property;
  if (const char* variable = std::getenv(kDataDirVariable); variable && *variable) return variable;
  if (const fs::path library = libraryFolder(); !library.empty()) {
    for (const fs::path& candidate : {library / "data", library / ".." / "data", library / ".." / ".." / "data",
                                      library / ".." / "share" / "unitytobrel" / "data"}) {
      if (holdsSceneData(candidate)) return candidate.lexically_normal();
    }
  }
  return TOBREL_SOURCE_DATA_DIR;
}

// Trims blanks and tabs around each item and drops empty items: "a.patt, b.patt,," gives two.
// There is no quoting, so a path containing a comma cannot be listed.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
  }
  return items;
}

// ---- Loading ----------------------------------------------------------------

// Orientation 0 of a pattern file as 16 x 16 cells: grey when the three
// colour planes agree, else RGB (the file's planes are blue, green, red).
// Empty for an unreadable file.
cv::Mat readPatternCells(const std::string& path) {
  constexpr int kSide = markers::config::kPatternSide;
  std::array<markers::PatternGrid, markers::config::kOrientations> grids{};
  if (!markers::readPatternGrids(path, grids)) return {};
  // Grid element (row * 16 + column) * 3 + plane: the planes interleaved.
  const cv::Mat interleaved(kSide, kSide, CV_8UC3, grids[0].data());
  cv::Mat planes[3];
  // The wrapped Mat borrows the memory of the local grids; split() copies into planes that own
  // their pixels, so the returned Mat may outlive this function.
  cv::split(interleaved, planes);
  // Each comparison gives a mask that is non-zero where two planes differ, so two zero counts mean
  // that all three planes are equal.
  if (cv::countNonZero(planes[0] != planes[1]) == 0 && cv::countNonZero(planes[0] != planes[2]) == 0) {
    return planes[0];
  }
  cv::Mat rgb;
  // Reverses the plane order: a cell stored as (10, 20, 30) becomes (30, 20, 10), matching the RGB
  // picture.
  cv::merge(std::vector<cv::Mat>{planes[2], planes[1], planes[0]}, rgb);
  return rgb;
}

// Loads the camera and the patterns; false with `error` set on refusal.
bool loadScene(Run& run, std::string& error) {
  // Looked up even when camera-file is set, because the default patterns come from the same
  // folder.
  const fs::path dataDir = findDataDir(run.settings.dataDir);
  const std::string cameraFile = run.settings.cameraFile.empty() ? (dataDir / kDefaultCameraFile).string()
                                                                  : run.settings.cameraFile;
  if (markers::loadCameraParam(cameraFile, run.loadedCamera) != 0) {
    error = "cannot read the camera parameter file " + cameraFile +
            (run.settings.cameraFile.empty() ? " (set the data-dir property or TOBREL_DATA_DIR)" : "");
    return false;
  }
  std::vector<std::string> files = splitList(run.settings.patterns);
  // A property holding nothing but commas and blanks also ends up here. The list is therefore
  // never empty afterwards, which the modulo by the pattern count in renderFrame() depends on.
  if (files.empty()) {
    for (const char* name : kDefaultPatterns) files.push_back((dataDir / name).string());
  }
  run.patterns.clear();
  for (const std::string& file : files) {
    cv::Mat cells = readPatternCells(file);
    if (cells.empty()) {
      error = "cannot read the pattern file " + file;
      return false;
    }
    // Loading order is the pattern index that appears in the truth file, so a file that fails must
    // end the load and not be skipped.
    run.patterns.push_back(std::move(cells));
  }
  return true;
}

// ---- The path ---------------------------------------------------------------

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Returns a times b, so applied to a point b acts first. The result starts at zero because the
// loops accumulate into it.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 c{};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      for (int j = 0; j < 3; ++j) c[r][j] += a[r][k] * b[k][j];
    }
  }
  return c;
}

// Angles are in radians. A quarter turn here takes the y axis to z; in rotationZ() it takes x to
// y, and in rotationY() it takes x to minus z.
Matrix3 rotationX(double a) {
  return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
}
Matrix3 rotationY(double a) {
  return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
}
Matrix3 rotationZ(double a) {
  return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
}

// 0 outside [start, start + length) of each period, rising smoothly to 1 in
// the middle of that window and falling back.
double excursion(double t, double period, double start, double length) {
  // Position within the window, 0 at its start and 1 at its end. With period 15, start 2 and
  // length 2.5, t = 3.25 gives 0.5, and so does t = 18.25. A window reaching past the end of the
  // period would be cut off, so start + length must not exceed period.
  const double s = (std::fmod(t, period) - start) / length;
  if (s <= 0.0 || s >= 1.0) return 0.0;
  const double v = std::sin(std::numbers::pi * s);
  // Squaring the sine makes the slope zero at both ends, so a marker starts and stops without a
  // jerk. A quarter of the way in, the value is 0.5.
  return v * v;
}

// Marker `i` of `count` at time `t` seconds. Each marker keeps to a lane of
// its own (so markers never cover each other), swings in depth between about
// 430 and 830 mm (further with four markers), turns about its normal, tilts up to about 30 degrees about
// two axes, and once every 15 seconds leaves the picture for about a second
// (the first to the left, the last to the right, the others upwards or
// downwards), staggered so that the others stay in view.
void markerTransform(int i, int count, double t, const markers::CameraParam& camera, double out[3][4]) {
  // Works backwards from the picture: it chooses a pixel position and a depth first, then finds
  // the translation that projects there. This keeps the lanes the same share of the picture for
  // each camera and size.
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  const double width = camera.xsize;
  const double height = camera.ysize;
  // Spreads the depth swings evenly over the cycle; three markers are 120 degrees apart, so they
  // are not all near at once.
  const double phase = kTwoPi * i / count;
  // More than three lanes are narrower: the markers stay further away.
  const double crowding = std::max(1.0, count / 3.0);
  const double depth = crowding * (630.0 + 200.0 * std::sin(kTwoPi * t / 9.0 + phase));
  // At 640 pixels wide, up to three markers get lanes of 192 pixels and four get 144. Three
  // markers centre on x = 128, 320 and 512, with a sideways drift of at most 19.2 pixels.
  const double lane = 0.9 * width / std::max(count, 3);
  double x = width / 2.0 + (i - (count - 1) / 2.0) * lane + 0.03 * width * std::sin(kTwoPi * t / 7.0 + 1.3 * i);
  double y = height / 2.0 + 0.16 * height * std::sin(kTwoPi * t / 5.5 + 0.7 + 2.1 * i);

  // Each marker's 2.5-second excursion starts at its own time of the cycle.
  const double stagger = count > 1 ? std::min(4.5, 10.5 / (count - 1)) : 0.0;
  const double away = excursion(t, 15.0, 2.0 + stagger * i, 2.5);
  // The order of the tests matters: a single marker is both first and last and goes left, and with
  // two markers the second goes right, not up. At 640 x 480 the shift peaks at 480 pixels sideways
  // or 432 vertically.
  if (i == 0) {
    x -= 0.75 * width * away;
  } else if (i == count - 1) {
    x += 0.75 * width * away;
  } else if (i == 1) {
    y -= 0.9 * height * away;
  } else {
    y += 0.9 * height * away;
  }

  // Odd markers turn the other way. One turn takes 12 seconds, and the offset gives each marker a
  // different starting angle.
  const double turn = (i % 2 ? -1.0 : 1.0) * kTwoPi * t / 12.0 + 0.9 * i;
  const double tiltX = 0.55 * std::sin(kTwoPi * t / 6.5 + i);
  const double tiltY = 0.45 * std::sin(kTwoPi * t / 8.0 + 2.0 * i);
  // Facing the camera: marker x along camera x, marker y up (camera -y),
  // marker z towards the camera (camera -z).
  const Matrix3 facing{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  // Read from the right: the marker spins about its own normal, is turned to face the camera, and
  // is then tilted about the camera's axes. Putting the spin further left would turn it about the
  // viewing axis instead, taking the tilt along with it.
  const Matrix3 rotation =
      multiply(multiply(multiply(rotationX(tiltX), rotationY(tiltY)), facing), rotationZ(turn));

  const double fx = camera.mat[0][0];
  const double fy = camera.mat[1][1];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = rotation[r][c];
  }
  // Inverts the pinhole projection, X = (x - cx) * Z / fx. With cx = 320, fx = 600, x = 128 and a
  // depth of 630 mm, X is -201.6 mm. Lens distortion is not part of this step, so x and y are the
  // intended position before distortion.
  out[0][3] = (x - camera.mat[0][2]) * depth / fx;
  out[1][3] = (y - camera.mat[1][2]) * depth / fy;
  out[2][3] = depth;
}

// ---- Rendering --------------------------------------------------------------

bool wellInside(const markers::MarkerTruth& truth, int width, int height) {
  // A marker that is not in front is rejected before its corners are looked at.
  if (!truth.inFront) return false;
  for (const auto& corner : truth.corners) {
    // The limits themselves count as inside: at a width of 640, x may run from 6 to 634.
    if (corner[0] < kTruthEdgeMargin || corner[1] < kTruthEdgeMargin || corner[0] > width - kTruthEdgeMargin ||
        corner[1] > height - kTruthEdgeMargin) {
      return false;
    }
  }
  return true;
}

// Draws the encoded word as a row of squares from the top left corner, bit 0 first; a set bit is
// black and a clear bit white.
void drawStamp(cv::Mat& rgb, guint64 frame) {
  // The counter is cut to its low 32 bits before encoding.
  const std::uint32_t word = scene_stamp::encode(static_cast<std::uint32_t>(frame));
  for (int b = 0; b < scene_stamp::kBits; ++b) {
    const cv::Rect block(b * scene_stamp::kBlock, 0, scene_stamp::kBlock, scene_stamp::kBlock);
    // Stops at the first square that does not fit completely, so a small picture carries just the
    // lower bits and setTo() never gets a region outside the image.
    if ((block & cv::Rect(0, 0, rgb.cols, rgb.rows)) != block) break;
    rgb(block).setTo((word >> b) & 1u ? cv::Scalar::all(0) : cv::Scalar::all(255));
  }
}

// Corners and transform are written whatever the visible flag says, so readers must check the flag
// before trusting that the corners lie in the picture. The cast is needed because guint64 is not
// the type that %llu expects on every platform.
void writeTruth(std::FILE* file, guint64 frame, int marker, int pattern, const markers::MarkerTruth& truth,
                bool visible) {
  std::fprintf(file, "%llu %d %d %d", static_cast<unsigned long long>(frame), marker, pattern, visible ? 1 : 0);
  for (const auto& corner : truth.corners) std::fprintf(file, " %.4f %.4f", corner[0], corner[1]);
  for (const auto& row : truth.transform) {
    for (const double v : row) std::fprintf(file, " %.9g", v);
  }
  std::fprintf(file, "\n");
}

// The picture of the current frame, RGB at the negotiated size; writes its
// truth lines.
cv::Mat renderFrame(Run& run) {
  const int width = GST_VIDEO_INFO_WIDTH(&run.info);
  const int height = GST_VIDEO_INFO_HEIGHT(&run.info);
  const Settings& settings = run.settings;
  // Frame 45 at 30 frames per second shows the scene at 1.5 seconds, however late it is rendered.
  const double t = static_cast<double>(run.frame) / run.rate;

  std::vector<markers::SceneMarker> scene(settings.markers);
  for (int i = 0; i < settings.markers; ++i) {
    // With four markers and three patterns, marker 3 shows pattern 0 again. The truth lines below
    // repeat this modulo, and the two must stay in step.
    scene[i].pattern = run.patterns[i % run.patterns.size()];
    scene[i].width = settings.markerWidth;
    markerTransform(i, settings.markers, t, run.camera, scene[i].transform);
  }
  markers::SceneOptions options;
  options.width = width;
  options.height = height;
  options.colour = true;
  // Red goes first because the picture is RGB, not OpenCV's usual BGR: 0xdcd8d0 becomes (220, 216,
  // 208).
  options.background = cv::Scalar((settings.background >> 16) & 0xff, (settings.background >> 8) & 0xff,
                                  settings.background & 0xff);
  options.supersample = settings.supersample;
  options.blurSigma = settings.blur;
  options.noiseSigma = settings.noise;
  options.gradient = settings.gradient;
  // A seed of its own for each frame keeps the noise from standing still in the picture. The sum
  // is unsigned, so a large seed wraps round instead of overflowing.
  options.seed = settings.seed + static_cast<std::uint32_t>(run.frame);
  std::vector<markers::MarkerTruth> truth;
  cv::Mat picture = markers::renderScene(run.camera, scene, options, &truth);

  // Stamped after rendering, so blur, noise and gradient do not reach the squares.
  if (settings.stamp) drawStamp(picture, run.frame);
  if (run.truth) {
    for (int i = 0; i < static_cast<int>(truth.size()); ++i) {
      writeTruth(run.truth.get(), run.frame, i, i % static_cast<int>(run.patterns.size()), truth[i],
                 wellInside(truth[i], width, height));
    }
    // The lines are on file before fill() copies the picture, so a consumer holding a frame can
    // already look up its truth.
    std::fflush(run.truth.get());
  }
  return picture;
}

}  // namespace
}  // namespace capture

// ---- The GObject ------------------------------------------------------------

extern "C" {

struct TobrelSceneSource {
  // Must stay the first member: GObject treats a pointer to the instance as a pointer to its
  // parent type.
  GstPushSrc parent;
  // GObject instances are C structs: the state is made in instance init and
  // deleted in finalize.
  capture::State* state;
};

struct TobrelSceneSourceClass {
  GstPushSrcClass parent_class;
};

// Generates tobrel_scene_source_get_type() and the parent class pointer used by fixate() and
// finalize(), and expects the class init and instance init functions defined further down under
// these exact names.
G_DEFINE_TYPE(TobrelSceneSource, tobrel_scene_source, GST_TYPE_PUSH_SRC)

}  // extern "C"

namespace capture {
namespace {

enum Property : guint {
  // Property ids start at 1 because GObject reserves 0.
  kPropDataDir = 1,
  kPropCameraFile,
  kPropPatterns,
  kPropMarkers,
  kPropMarkerWidth,
  kPropBackground,
  kPropBlur,
  kPropNoise,
  kPropGradient,
  kPropSupersample,
  kPropSeed,
  kPropLive,
  kPropStamp,
  kPropTruthFile,
};

// A plain cast without a runtime type check; it holds because each parent struct sits at the start
// of its child.
TobrelSceneSource* self(gpointer object) { return reinterpret_cast<TobrelSceneSource*>(object); }

// A rate of 0/1 is accepted and means variable; setCaps() then substitutes kFallbackRate for the
// motion.
GstStaticPadTemplate kSourceTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format=(string)RGB, width=(int)[1, 16384], height=(int)[1, 16384], "
                    "framerate=(fraction)[0/1, 1000/1]"));

// A null string is stored as empty, which is how a property returns to its default.
void setString(std::string& field, const GValue* value) {
  const gchar* text = g_value_get_string(value);
  field = text ? text : "";
}

// GObject has already fitted the value to the range of its param spec, so no limits are checked
// here.
void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  Settings& s = self(object)->state->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case kPropDataDir: setString(s.dataDir, value); break;
    case kPropCameraFile: setString(s.cameraFile, value); break;
    case kPropPatterns: setString(s.patterns, value); break;
    case kPropTruthFile: setString(s.truthFile, value); break;
    case kPropMarkers: s.markers = g_value_get_int(value); break;
    case kPropMarkerWidth: s.markerWidth = g_value_get_double(value); break;
    case kPropBackground: s.background = g_value_get_uint(value); break;
    case kPropBlur: s.blur = g_value_get_double(value); break;
    case kPropNoise: s.noise = g_value_get_double(value); break;
    case kPropGradient: s.gradient = g_value_get_double(value); break;
    case kPropSupersample: s.supersample = g_value_get_int(value); break;
    case kPropSeed: s.seed = g_value_get_uint(value); break;
    case kPropLive: s.live = g_value_get_boolean(value); break;
    case kPropStamp: s.stamp = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
  }
  GST_OBJECT_UNLOCK(object);
}

// g_value_set_string() copies the text, so the value stays valid after the lock is released and
// the setting changes.
void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  const Settings& s = self(object)->state->settings;
  GST_OBJECT_LOCK(object);
  switch (id) {
    case kPropDataDir: g_value_set_string(value, s.dataDir.c_str()); break;
    case kPropCameraFile: g_value_set_string(value, s.cameraFile.c_str()); break;
    case kPropPatterns: g_value_set_string(value, s.patterns.c_str()); break;
    case kPropTruthFile: g_value_set_string(value, s.truthFile.c_str()); break;
    case kPropMarkers: g_value_set_int(value, s.markers); break;
    case kPropMarkerWidth: g_value_set_double(value, s.markerWidth); break;
    case kPropBackground: g_value_set_uint(value, s.background); break;
    case kPropBlur: g_value_set_double(value, s.blur); break;
    case kPropNoise: g_value_set_double(value, s.noise); break;
    case kPropGradient: g_value_set_double(value, s.gradient); break;
    case kPropSupersample: g_value_set_int(value, s.supersample); break;
    case kPropSeed: g_value_set_uint(value, s.seed); break;
    case kPropLive: g_value_set_boolean(value, s.live); break;
    case kPropStamp: g_value_set_boolean(value, s.stamp); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec); break;
  }
  GST_OBJECT_UNLOCK(object);
}

// Builds the whole Run locally and installs it as the last step. On each early return the local
// Run closes its file and releases its patterns, and state.run stays untouched.
gboolean start(GstBaseSrc* base) {
  State& state = *self(base)->state;
  Run run;
  // Held just for the copy, so that loading files does not block property access.
  GST_OBJECT_LOCK(base);
  run.settings = state.settings;
  GST_OBJECT_UNLOCK(base);
  std::string error;
  // The caller is C code, which an exception must not reach; anything thrown becomes an element
  // error and a failed start.
  try {
    if (!loadScene(run, error)) {
      GST_ELEMENT_ERROR(base, RESOURCE, NOT_FOUND, ("%s", error.c_str()), (nullptr));
      return FALSE;
    }
  } catch (const std::exception& e) {
    GST_ELEMENT_ERROR(base, RESOURCE, READ, ("cannot load the scene: %s", e.what()), (nullptr));
    return FALSE;
  }
  if (!run.settings.truthFile.empty()) {
    run.truth.reset(std::fopen(run.settings.truthFile.c_str(), "w"));
    if (!run.truth) {
      GST_ELEMENT_ERROR(base, RESOURCE, OPEN_WRITE,
                        ("cannot write the truth file %s", run.settings.truthFile.c_str()), (nullptr));
      return FALSE;
    }
    std::fprintf(run.truth.get(),
                 "# tobrelscenesrc truth: frame marker pattern visible x0 y0 x1 y1 x2 y2 x3 y3 "
                 "m00 m01 m02 m03 m10 m11 m12 m13 m20 m21 m22 m23\n"
                 "# marker-width %g mm; corners in image pixels; transform marker -> camera in mm\n",
                 run.settings.markerWidth);
    std::fflush(run.truth.get());
  }
  // Also resets the frame counter and the negotiated flag, so this has to happen before setCaps()
  // fills in the size and camera.
  state.run = std::move(run);
  return TRUE;
}

// Assigning an empty Run closes the truth file and frees the patterns. State::settings survives
// for the next start.
gboolean stop(GstBaseSrc* base) {
  self(base)->state->run = Run{};
  return TRUE;
}

GstCaps* fixate(GstBaseSrc* base, GstCaps* caps) {
  // Takes over the caller's reference and may return a copy, so the old pointer must not be used
  // afterwards.
  caps = gst_caps_make_writable(caps);
  GstStructure* structure = gst_caps_get_structure(caps, 0);
  // Picks the allowed value closest to the target: a range of 320 to 1920 gives 640, while a
  // maximum of 320 gives 320. The parent's fixate settles whatever is still open.
  gst_structure_fixate_field_nearest_int(structure, "width", kPreferredWidth);
  gst_structure_fixate_field_nearest_int(structure, "height", kPreferredHeight);
  gst_structure_fixate_field_nearest_fraction(structure, "framerate", kPreferredRate, 1);
  return GST_BASE_SRC_CLASS(tobrel_scene_source_parent_class)->fixate(base, caps);
}

gboolean setCaps(GstBaseSrc* base, GstCaps* caps) {
  Run& run = self(base)->state->run;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps) || GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGB) {
    return FALSE;
  }
  run.info = info;
  run.negotiated = true;
  // 30000/1001 gives about 29.97, and 0/1 gives the fallback, so the rate is positive and
  // renderFrame() can divide by it.
  run.rate = info.fps_n > 0 && info.fps_d > 0 ? static_cast<double>(info.fps_n) / info.fps_d : kFallbackRate;
  // Scales from the camera as loaded, not from the previous result, so repeated negotiation does
  // not add up scaling errors.
  run.camera = markers::changeCameraSize(run.loadedCamera, info.width, info.height);
  // The base class allocates buffers of this size, so each one holds a full frame including any
  // row padding.
  gst_base_src_set_blocksize(base, static_cast<guint>(info.size));
  return TRUE;
}

// Waits until frame `run.frame` is due; false when unlock() interrupts.
bool waitForFrameTime(State& state) {
  Run& run = state.run;
  const auto now = std::chrono::steady_clock::now();
  // Frame 0 sets the origin for the due times that follow.
  if (run.frame == 0) run.firstFrameAt = now;
  if (!run.settings.live || run.rate <= 0.0) return true;
  // Counted from the first frame and not from the previous one, so delays do not add up: at 30
  // frames per second frame 45 is due 1.5 seconds after frame 0. A frame that is already late goes
  // out without waiting.
  const auto due = run.firstFrameAt + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(run.frame / run.rate));
  std::unique_lock lock(state.pacingMutex);
  // The predicate covers spurious wake-ups and a flag that was set before the wait began.
  state.wake.wait_until(lock, due, [&] { return state.flushing; });
  return !state.flushing;
}

GstFlowReturn fill(GstPushSrc* pushSrc, GstBuffer* buffer) {
  State& state = *self(pushSrc)->state;
  Run& run = state.run;
  if (!run.negotiated) return GST_FLOW_NOT_NEGOTIATED;
  // Returns before the counter moves, so the same frame is made once flushing ends.
  if (!waitForFrameTime(state)) return GST_FLOW_FLUSHING;
  cv::Mat picture;
  // As in start(), exceptions must not pass into GStreamer's C code.
  try {
    picture = renderFrame(run);
  } catch (const std::exception& e) {
    GST_ELEMENT_ERROR(pushSrc, STREAM, FAILED, ("cannot render frame %llu: %s",
                                                static_cast<unsigned long long>(run.frame), e.what()),
                      (nullptr));
    return GST_FLOW_ERROR;
  }
  GstVideoFrame frame;
  if (!gst_video_frame_map(&frame, &run.info, buffer, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
  auto* rows = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
  const std::size_t rowBytes = static_cast<std::size_t>(picture.cols) * 3;
  // Copied row by row because the buffer's stride can exceed the picture's row: RGB at 322 pixels
  // has 966 bytes per row, which GStreamer's default layout rounds up to 968.
  for (int y = 0; y < picture.rows; ++y) std::memcpy(rows + static_cast<std::size_t>(y) * stride, picture.ptr(y), rowBytes);
  gst_video_frame_unmap(&frame);

  // At 30/1 this is 33333333 ns, rounded down. Timestamps are whole multiples of it, so each
  // buffer starts where the one before it ends. A variable rate leaves both timestamp and duration
  // unset.
  const GstClockTime duration = run.info.fps_n > 0
                                    ? gst_util_uint64_scale_int(GST_SECOND, run.info.fps_d, run.info.fps_n)
                                    : GST_CLOCK_TIME_NONE;
  GST_BUFFER_PTS(buffer) = run.info.fps_n > 0 ? run.frame * duration : GST_CLOCK_TIME_NONE;
  GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
  GST_BUFFER_DURATION(buffer) = duration;
  // The offsets carry the frame number, so a consumer can match a buffer to its truth lines
  // without reading the stamp.
  GST_BUFFER_OFFSET(buffer) = run.frame;
  GST_BUFFER_OFFSET_END(buffer) = run.frame + 1;
  ++run.frame;
  return GST_FLOW_OK;
}

// Called from another thread to end a wait in waitForFrameTime(). The flag stays set, so later
// waits also fail until unlockStop() clears it.
gboolean unlock(GstBaseSrc* base) {
  State& state = *self(base)->state;
  {
    // Setting the flag under the mutex keeps it from slipping in between the waiter's check and
    // its sleep, where the notification would be lost.
    std::lock_guard lock(state.pacingMutex);
    state.flushing = true;
  }
  state.wake.notify_all();
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* base) {
  State& state = *self(base)->state;
  std::lock_guard lock(state.pacingMutex);
  state.flushing = false;
  return TRUE;
}

// The state goes first, since chaining up must be the last step: the instance may not be used
// after the parent's finalize.
void finalize(GObject* object) {
  delete self(object)->state;
  self(object)->state = nullptr;
  G_OBJECT_CLASS(tobrel_scene_source_parent_class)->finalize(object);
}

// G_PARAM_STATIC_STRINGS makes GLib keep the pointers instead of copying, so name and blurb must
// be literals or live as long as the class. This holds for all the install helpers.
void installString(GObjectClass* klass, guint id, const char* name, const char* blurb) {
  g_object_class_install_property(klass, id,
                                  g_param_spec_string(name, name, blurb, "",
                                                      static_cast<GParamFlags>(G_PARAM_READWRITE |
                                                                               G_PARAM_STATIC_STRINGS)));
}

// The fallback is what the param spec reports as default; without a construct flag GObject does
// not apply it to new instances, so it has to equal the Settings initialiser.
void installDouble(GObjectClass* klass, guint id, const char* name, const char* blurb, double low, double high,
                   double fallback) {
  g_object_class_install_property(
      klass, id,
      g_param_spec_double(name, name, blurb, low, high, fallback,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void installBoolean(GObjectClass* klass, guint id, const char* name, const char* blurb, bool fallback) {
  g_object_class_install_property(
      klass, id,
      g_param_spec_boolean(name, name, blurb, fallback ? TRUE : FALSE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

}  // namespace
}  // namespace capture

extern "C" {

// Runs once, before the first instance exists, and connects the functions above to the class
// tables.
static void tobrel_scene_source_class_init(TobrelSceneSourceClass* klass) {
  using namespace capture;
  auto* objectClass = G_OBJECT_CLASS(klass);
  objectClass->set_property = setProperty;
  objectClass->get_property = getProperty;
  objectClass->finalize = finalize;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  installString(objectClass, kPropDataDir, "data-dir", "Folder with the camera file and patterns/");
  installString(objectClass, kPropCameraFile, "camera-file", "Camera parameter file");
  installString(objectClass, kPropPatterns, "patterns", "Comma-separated pattern files");
  installString(objectClass, kPropTruthFile, "truth-file", "File for the ground truth, one line per frame and marker");
  // The lower bound of 1 protects the division by the marker count in markerTransform().
  g_object_class_install_property(objectClass, kPropMarkers,
                                  g_param_spec_int("markers", "markers", "Markers shown", 1, kMaxMarkers,
                                                   kDefaultMarkers, flags));
  installDouble(objectClass, kPropMarkerWidth, "marker-width", "Side of the black square, mm", 1.0, 10000.0,
                kDefaultMarkerWidth);
  g_object_class_install_property(objectClass, kPropBackground,
                                  g_param_spec_uint("background", "background", "Background colour 0xRRGGBB", 0,
                                                    0xffffff, kDefaultBackground, flags));
  installDouble(objectClass, kPropBlur, "blur", "Gaussian blur sigma, pixels", 0.0, 20.0, kDefaultBlur);
  installDouble(objectClass, kPropNoise, "noise", "Gaussian noise sigma, grey levels", 0.0, 100.0, kDefaultNoise);
  installDouble(objectClass, kPropGradient, "gradient", "Lighting falloff from left to right", 0.0, 1.0,
                kDefaultGradient);
  g_object_class_install_property(objectClass, kPropSupersample,
                                  g_param_spec_int("supersample", "supersample", "Samples per pixel and axis", 1,
                                                   kMaxSupersample, kDefaultSupersample, flags));
  g_object_class_install_property(objectClass, kPropSeed,
                                  g_param_spec_uint("seed", "seed", "Noise seed", 0, G_MAXUINT, kDefaultSeed, flags));
  installBoolean(objectClass, kPropLive, "live", "Pace frames at the frame rate", true);
  installBoolean(objectClass, kPropStamp, "stamp", "Draw the frame stamp", true);

  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(elementClass, "Virtual marker-scene camera", "Source/Video",
                                        "Renders square markers moving through a camera model, with ground truth",
                                        "UnityTobrel");
  gst_element_class_add_static_pad_template(elementClass, &kSourceTemplate);

  auto* baseClass = GST_BASE_SRC_CLASS(klass);
  baseClass->start = start;
  baseClass->stop = stop;
  baseClass->fixate = fixate;
  baseClass->set_caps = setCaps;
  baseClass->unlock = unlock;
  baseClass->unlock_stop = unlockStop;
  // With fill set, GstPushSrc allocates each buffer itself and passes it in to be written.
  GST_PUSH_SRC_CLASS(klass)->fill = fill;
}

static void tobrel_scene_source_init(TobrelSceneSource* source) {
  source->state = new capture::State();
  // The base class works in bytes by default; time format makes its segments agree with the
  // timestamps that fill() sets.
  gst_base_src_set_format(GST_BASE_SRC(source), GST_FORMAT_TIME);
}

}  // extern "C"

namespace capture {

// Registers the type on the first call. libraryFolder() also uses the address of this function to
// find the library on disk.
GType sceneSourceType() { return tobrel_scene_source_get_type(); }

// GStreamer must be initialised first. Rank NONE keeps automatic element selection from choosing
// this source, so it has to be asked for by name.
bool registerSceneSource() {
  return gst_element_register(nullptr, kSceneSourceName, GST_RANK_NONE, sceneSourceType()) == TRUE;
}

}  // namespace capture
