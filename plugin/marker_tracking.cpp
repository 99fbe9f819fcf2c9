// Marker tracking exports: tracker set-up and teardown, detection with a
// fixed or an adaptive threshold, per-pattern results with pose, and the
// threshold view. All run on the host's thread; the frame is read only
// through the frame buffer's read(), under its mutex, and only to copy or
// scale it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "markers/camera_param.h"
#include "plugin/UnityTobrel.h"
#include "plugin/export_guard.h"
#include "plugin/plugin_state.h"
#include "tracking/tracking_stages.h"

namespace {

using tobrel::FrameView;
using tobrel::PluginState;
using tobrel::pluginState;
namespace tracking = tobrel::tracking;

// The header's list of tracking modes is the tracker's.
static_assert(TOBREL_TRACKING_MODE_COUNT == markers::kTrackingModeCount);
static_assert(TOBREL_TRACKING_EXACT == static_cast<int>(markers::TrackingMode::kExact));
static_assert(TOBREL_TRACKING_REFINED == static_cast<int>(markers::TrackingMode::kRefined));

// The detector's threshold for the adaptive path's black-and-white image:
// its 0 pixels are the dark regions.
constexpr int kAdaptiveDetectorThreshold = 127;

// The preconditions both detections share. A frame is checked separately,
// under the frame guard.
bool readyToDetect(const PluginState& s) {
  return (s.patternCount > 0 || s.tracker.boardCount() > 0) && s.trackerSetUp && s.frames.streaming();
}

cv::Size currentFrameSize(const PluginState& s) {
  const tobrel::FrameShape shape = s.frames.shape();
  return {shape.width, shape.height};
}

// `load(markers::CameraParam&)` reads the camera record: true when it did.
template <class Load>
bool setUpTracker(Load&& load, int width, int height) {
  PluginState& s = pluginState();
  if (!s.frames.streaming() || s.trackerSetUp) return false;
  if (!tracking::workingSizeServable(width, height)) return false;

  markers::CameraParam loaded;
  if (!load(loaded)) return false;

  // Everything that can fail comes before the first change of state.
  tobrel::TrackerSetUp setUp{{width, height},
                             currentFrameSize(s),
                             markers::changeCameraSize(loaded, width, height),
                             tracking::makeWorkingImages(width, height)};
  if (!s.tracker.setCamera(setUp.camera)) return false;
  s.trackerSetUp = std::move(setUp);
  return true;
}

// A pattern loaded into slot `id` (or refused: -1); returns `id`.
int notePattern(int id) {
  if (id < 0) return -1;
  // Derived from the id, not counted: slots are handed out lowest first,
  // but a pattern a board already uses keeps the board's lower slot.
  PluginState& s = pluginState();
  s.patternCount = std::max(s.patternCount, id + 1);
  return id;
}

// The host's buffer of `count` bytes; none for a null buffer or a negative
// count (an empty buffer is taken, and refused as the contents it is).
std::optional<std::span<const std::uint8_t>> hostBytes(const unsigned char* bytes, int count) {
  if (bytes == nullptr || count < 0) return std::nullopt;
  return std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(count));
}

int loadPatternFile(const char* patternFile) {
  return patternFile == nullptr ? -1 : notePattern(pluginState().tracker.loadPattern(patternFile));
}

int loadPatternContents(const unsigned char* patternBytes, int byteCount) {
  const auto bytes = hostBytes(patternBytes, byteCount);
  return bytes ? notePattern(pluginState().tracker.loadPatternBytes(*bytes)) : -1;
}

void tearDownTracker() {
  PluginState& s = pluginState();
  s.trackerSetUp.reset();
  s.tracker.releaseBoards();
  s.boardResultsCurrent = false;
  for (int id = 0; id < s.patternCount; ++id) s.tracker.freePattern(id);
  s.patternCount = 0;
  // The last results, the active camera and the detector's history stay.
}

int detectWithFixedThreshold(int threshold) {
  PluginState& s = pluginState();
  s.boardResultsCurrent = false;
  if (!readyToDetect(s)) return -1;
  tobrel::TrackerSetUp& setUp = *s.trackerSetUp;

  // Only a grey frame of the working size is an image the detector reads.
  bool copied = false;
  s.frames.read([&](const FrameView& frame) {
    if (frame.bytesPerPixel != 1 || frame.width != setUp.workSize.width || frame.height != setUp.workSize.height)
      return;
    const cv::Mat grey(frame.height, frame.width, CV_8UC1, const_cast<std::uint8_t*>(frame.bytes),
                       static_cast<std::size_t>(frame.width));
    grey.copyTo(setUp.images.frameCopy);
    copied = true;
  });
  if (!copied) return -1;

  const markers::GreyImage image{setUp.images.frameCopy.ptr<std::uint8_t>(), setUp.workSize.width,
                                 setUp.workSize.height};
  if (s.tracker.detectMarkers(image, threshold, &s.markerList, &s.markerCount) != 0) return -1;
  s.boardResultsCurrent = true;
  return s.markerCount;
}

int detectWithAdaptiveThreshold(const tracking::AdaptiveSettings& settings) {
  PluginState& s = pluginState();
  s.boardResultsCurrent = false;
  if (!readyToDetect(s)) return -1;
  tobrel::TrackerSetUp& setUp = *s.trackerSetUp;
  tracking::WorkingImages& images = setUp.images;

  // The grey conversion reads the frame, so it runs under the frame guard;
  // it needs a colour frame of the size the tracker was set up for.
  bool converted = false;
  s.frames.read([&](const FrameView& frame) {
    if (frame.bytesPerPixel != 3 || frame.width != setUp.frameSize.width || frame.height != setUp.frameSize.height)
      return;
    tracking::greyFromFrame(frame.bytes, frame.width, frame.height, images.resized, images.grey);
    converted = true;
  });
  if (!converted) return -1;
  if (!images.adaptive.apply(images.grey, images.threshold, settings)) return -1;

  // The refined mode refines the corners on the grey picture, not on the
  // black-and-white one the detector reads.
  const int width = setUp.workSize.width;
  const int height = setUp.workSize.height;
  const markers::GreyImage image{images.threshold.ptr<std::uint8_t>(), width, height};
  const markers::GreyImage grey{images.grey.ptr<std::uint8_t>(), width, height};
  if (s.tracker.detectMarkers(image, kAdaptiveDetectorThreshold, &s.markerList, &s.markerCount, &grey) != 0) {
    s.markerCount = -1;
  } else {
    s.boardResultsCurrent = true;
  }
  return s.markerCount;
}

int writeResults(const tracking::ResultQuery& query, const tracking::ResultArrays& out) {
  PluginState& s = pluginState();
  if (s.markerCount <= 0 || s.markerList == nullptr) return 0;
  if (!out.confidences || !out.positions || !out.rotations || !out.centres || !out.corners) return 0;
  const auto estimatePose = [&s](const markers::MarkerInfo& marker, double width, double transform[3][4]) {
    const double centre[2] = {0.0, 0.0};
    return s.tracker.estimatePose(marker, centre, width, transform) >= 0.0;
  };
  return tracking::writeDetectionResults(s.markerList, s.markerCount, query, estimatePose, out);
}

int drawThresholdImage(float* colours) {
  PluginState& s = pluginState();
  bool colourFrame = false;
  s.frames.read([&](const FrameView& frame) { colourFrame = frame.bytesPerPixel == 3; });
  if (!colourFrame || !s.trackerSetUp || colours == nullptr) return 0;
  tracking::drawThresholdView(s.trackerSetUp->images.threshold, colours);
  return 1;
}

}  // namespace

// No exception may reach the host (OpenCV throws cv::Exception, allocations
// std::bad_alloc): every export answers with its failure value instead.
using tobrel::exclusive;

extern "C" UNITYTOBREL_API bool UNITYTOBREL_CALL initARToolkit(const char* paramFile, int width, int height) {
  return exclusive(false, [&] {
    if (paramFile == nullptr) return false;
    return setUpTracker([&](markers::CameraParam& out) { return markers::loadCameraParam(paramFile, out) == 0; }, width,
                        height);
  });
}

extern "C" UNITYTOBREL_API bool UNITYTOBREL_CALL loadPattern(const char* patternFile) {
  return exclusive(false, [&] { return loadPatternFile(patternFile) >= 0; });
}

extern "C" UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelInitARToolkitFromMemory(const unsigned char* paramBytes,
                                                                               int byteCount, int width, int height) {
  return exclusive(false, [&] {
    const auto bytes = hostBytes(paramBytes, byteCount);
    if (!bytes) return false;
    return setUpTracker(
        [&](markers::CameraParam& out) {
          return markers::readCameraBytes(*bytes, out) == markers::CameraFileFault::kNone;
        },
        width, height);
  });
}

extern "C" UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelLoadPatternFromMemory(const unsigned char* patternBytes,
                                                                             int byteCount) {
  return exclusive(false, [&] { return loadPatternContents(patternBytes, byteCount) >= 0; });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL tobrelLoadPatternId(const char* patternFile) {
  return exclusive(-1, [&] { return loadPatternFile(patternFile); });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL tobrelLoadPatternIdFromMemory(const unsigned char* patternBytes,
                                                                              int byteCount) {
  return exclusive(-1, [&] { return loadPatternContents(patternBytes, byteCount); });
}

extern "C" UNITYTOBREL_API void UNITYTOBREL_CALL cleanupARToolkit(void) {
  exclusive([] { tearDownTracker(); });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL detectPatterns(int threshold) {
  return exclusive(-1, [&] { return detectWithFixedThreshold(threshold); });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL detectPatternsUsingAdaptiveThreshold(int blockSize, float constant,
                                                                                     int method, int inverted) {
  // A host passes a one-byte flag: whatever its slot holds above that byte
  // is not part of it.
  const bool invertedFlag = (inverted & 0xff) != 0;
  return exclusive(-1, [&] {
    return detectWithAdaptiveThreshold({blockSize, static_cast<double>(constant), method, invertedFlag});
  });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL getDetectionResultsByID(int patternId, double minConfidence,
                                                                        int maxResults, float patternWidth,
                                                                        int /*ignored*/, double* confidences,
                                                                        float* positions, float* rotations,
                                                                        float* centres, float* corners) {
  return exclusive(0, [&] {
    return writeResults({patternId, minConfidence, maxResults, static_cast<double>(patternWidth)},
                        {confidences, positions, rotations, centres, corners});
  });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL tobrelSetWorkerThreads(int count) {
  return exclusive(-1, [&] { return tracking::setWorkerThreads(count); });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL drawAdaptiveThresholdImage(float* colours) {
  return exclusive(0, [&] { return drawThresholdImage(colours); });
}

// ---- Extensions ----

extern "C" UNITYTOBREL_API bool UNITYTOBREL_CALL tobrelSetTrackingMode(int mode) {
  return exclusive(false, [&] {
    if (!markers::isTrackingMode(mode)) return false;
    pluginState().tracker.setMode(static_cast<markers::TrackingMode>(mode));
    return true;
  });
}

extern "C" UNITYTOBREL_API int UNITYTOBREL_CALL tobrelTrackingMode(void) {
  return exclusive(static_cast<int>(markers::TrackingMode::kExact),
                   [] { return static_cast<int>(pluginState().tracker.mode()); });
}
