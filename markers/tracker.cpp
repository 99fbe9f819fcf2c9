#include "markers/tracker.h"

#include <cmath>
#include <vector>

#include "markers/config.h"
#include "markers/contour.h"
#include "markers/detection_limits.h"
#include "markers/history.h"
#include "markers/labeling.h"
#include "markers/marker_lines.h"
#include "markers/matching.h"
#include "markers/mode_strategy.h"
#include "markers/pattern_file.h"
#include "markers/pattern_sampling.h"
#include "markers/pose.h"
#include "markers/refined_tracking.h"

namespace markers {

struct Tracker::State {
  CameraParam camera;
  bool cameraSet = false;
  DetectionLimits limits;  // of the camera's working size
  PatternTable patterns;
  std::array<bool, config::kPatternSlots> singlePattern{};  // slots loadPattern holds
  BoardSet boards;
  History history;
  // Per-detection buffers, sized for the working size at set-up and kept
  // across calls, so that a warmed-up tracker does not allocate.
  Labeler labeler;
  CandidateList candidates;  // limits.maxCandidates entries
  LineFitter lineFitter;
  PixelUndistorter undistorter;  // the active camera's, at the working size
  PatternGrid cells{};
  // Current markers first, then the carried-over ones: room for every
  // candidate and every history entry.
  std::vector<MarkerInfo> markers;
  TrackingSettings settings;
  std::unique_ptr<ModeStrategy> mode = makeModeStrategy(settings);
};

namespace {

bool isUsableCamera(const CameraParam& param) {
  return checkCameraRecord(param) == CameraFileFault::kNone &&
         static_cast<long>(param.xsize) * param.ysize <= config::kMaxWorkingPixels;
}

PatternMatch identify(const std::uint8_t* image, int width, int height, const Candidate& candidate,
                      const PatternTable& patterns, PatternGrid& cells) {
  ContourPoint corners[4];
  for (int k = 0; k < 4; ++k) corners[k] = candidate.contour[candidate.vertex[k]];
  if (!samplePattern(image, width, height, corners, cells)) return kUniformPatternMatch;
  return matchPattern(cells, patterns);
}

// The lines, corners and pattern of each candidate; a candidate whose lines
// cannot be fitted is dropped. Returns the number of records in `out`.
int describeCandidates(const GreyImage& image, const CandidateList& candidates, int candidateCount,
                       const PixelUndistorter& undistorter, const PatternTable& patterns, LineFitter& lineFitter,
                       PatternGrid& cells, MarkerInfo* out) {
  int count = 0;
  for (int i = 0; i < candidateCount; ++i) {
    const Candidate& candidate = candidates[i];
    MarkerInfo& marker = out[count];
    marker = MarkerInfo{};
    marker.area = candidate.area;
    marker.pos[0] = candidate.pos[0];
    marker.pos[1] = candidate.pos[1];
    if (!lineFitter.fit(candidate, undistorter, marker.line, marker.vertex)) continue;
    const PatternMatch match = identify(image.data, image.width, image.height, candidate, patterns, cells);
    marker.id = match.id;
    marker.dir = match.dir;
    marker.cf = match.cf;
    ++count;
  }
  return count;
}

}  // namespace

Tracker::Tracker() : state_(std::make_unique<State>()) {}
Tracker::~Tracker() = default;

void Tracker::reset() { state_ = std::make_unique<State>(); }

bool Tracker::setCamera(const CameraParam& param) {
  if (!isUsableCamera(param)) return false;
  State& s = *state_;
  const DetectionLimits limits = detectionLimits(param.xsize, param.ysize);
  const int listed = limits.maxCandidates + config::kHistoryCapacity;
  // Made before anything changes, so that a failed allocation (thrown)
  // leaves the tracker as it was.
  CandidateList candidates(static_cast<std::size_t>(limits.maxCandidates));
  std::vector<MarkerInfo> markers(static_cast<std::size_t>(listed));
  s.mode->reserve(listed);
  s.boards.reserve(limits.maxCandidates);
  s.candidates.swap(candidates);
  s.markers.swap(markers);
  s.camera = param;
  s.cameraSet = true;
  s.undistorter.configure(param.dist, param.xsize, param.ysize);
  s.limits = limits;
  // A board's previous pose predicts nothing through another camera.
  s.boards.resetTracking();
  return true;
}

const CameraParam& Tracker::camera() const { return state_->camera; }

namespace {

// Puts a single pattern's template into the table: a second slot with a
// board's template would never match, so a pattern only boards use so far
// gives its slot; a pattern loaded twice this way takes two slots, as it
// always has.
int addSinglePattern(PatternTable& patterns, const BoardSet& boards, std::array<bool, config::kPatternSlots>& single,
                     const PatternTemplate& pattern) {
  int slot = slotWithTemplate(patterns, pattern,
                              [&](int candidate) { return boards.usesSlot(candidate) && !single[candidate]; });
  if (slot < 0) slot = patterns.add(pattern);
  if (slot >= 0) single[slot] = true;
  return slot;
}

}  // namespace

int Tracker::loadPattern(const std::string& path) {
  State& s = *state_;
  auto pattern = std::make_unique<PatternTemplate>();
  if (!readPatternFile(path, *pattern)) return -1;
  return addSinglePattern(s.patterns, s.boards, s.singlePattern, *pattern);
}

int Tracker::loadPatternBytes(std::span<const std::uint8_t> text) {
  State& s = *state_;
  auto pattern = std::make_unique<PatternTemplate>();
  if (!readPatternBytes(text, *pattern)) return -1;
  return addSinglePattern(s.patterns, s.boards, s.singlePattern, *pattern);
}

int Tracker::freePattern(int id) {
  State& s = *state_;
  if (!s.patterns.inUse(id) || !s.singlePattern[id]) return -1;
  s.singlePattern[id] = false;
  if (s.boards.usesSlot(id)) return 1;
  const int freed = s.patterns.free(id);
  // The history's ids name slots: a marker remembered under a freed slot
  // would lend its id to whatever pattern is loaded there next.
  if (freed == 1) s.history.forget(id);
  return freed;
}

int Tracker::loadBoard(const std::string& path, BoardFileFault* fault) {
  return state_->boards.load(path, state_->patterns, fault);
}

const Board* Tracker::board(int id) const { return state_->boards.board(id); }

int Tracker::boardCount() const { return state_->boards.count(); }

void Tracker::releaseBoards() {
  State& s = *state_;
  s.boards.releaseAll(s.patterns, [&s](int slot) { return s.singlePattern[slot]; });
  // Slots freed with the boards name other patterns when loaded again.
  for (int slot = 0; slot < config::kPatternSlots; ++slot) {
    if (!s.patterns.inUse(slot)) s.history.forget(slot);
  }
}

int Tracker::patternCount() const { return state_->patterns.count(); }

void Tracker::setSettings(const TrackingSettings& settings) {
  // Made before anything changes: a failure to make it leaves the tracker as it was.
  std::unique_ptr<ModeStrategy> mode = makeModeStrategy(settings);
  if (!mode) return;
  mode->reserve(static_cast<int>(state_->markers.size()));
  // The remembered markers hold the corners and poses of the mode that saw
  // them: carried over into another mode they would be its results. A
  // change starts remembering afresh.
  state_->history = History{};
  state_->mode = std::move(mode);
  state_->settings = settings;
  state_->boards.resetTracking();
}

const TrackingSettings& Tracker::settings() const { return state_->settings; }

void Tracker::setMode(TrackingMode mode) {
  if (mode == state_->settings.mode) return;
  TrackingSettings settings = state_->settings;
  settings.mode = mode;
  setSettings(settings);
}

TrackingMode Tracker::mode() const { return state_->settings.mode; }

int Tracker::detectMarkers(const GreyImage& image, int threshold, const MarkerInfo** list, int* count,
                           const GreyImage* grey) {
  if (count != nullptr) *count = 0;
  State& s = *state_;
  s.boards.clearResults();
  if (list == nullptr || count == nullptr || !s.cameraSet || image.data == nullptr || image.width != s.camera.xsize ||
      image.height != s.camera.ysize) {
    return -1;
  }
  ModeStrategy& mode = *s.mode;
  const GreyImage& modeGrey = grey != nullptr ? *grey : image;
  if (mode.readsGrey() &&
      (modeGrey.data == nullptr || modeGrey.width != image.width || modeGrey.height != image.height)) {
    return -1;
  }
  // 1. Dark regions; too many provisional labels fail the image.
  if (!s.labeler.label(image.data, image.width, image.height, threshold, s.limits.maxProvisionalLabels)) {
    return -1;
  }
  // 2. Candidate squares: size, margin, contour, four vertices; overlaps removed.
  int candidates = selectCandidates(s.labeler, image.width, image.height, s.candidates, s.limits.maxRegionArea);
  candidates = removeOverlaps(s.candidates, candidates);
  // 3. Side lines, corners and pattern of each candidate.
  const int found = describeCandidates(image, s.candidates, candidates, s.undistorter, s.patterns, s.lineFitter,
                                       s.cells, s.markers.data());
  // 3a. The mode's corners (refined: sub-pixel, on the grey picture).
  mode.refineCorners(modeGrey, s.camera, s.markers.data(), found);
  // 3b. Boards, on the current frame's markers alone.
  s.boards.track(s.camera, mode, s.markers.data(), found);
  // 4. Remembered ids and confidences, then the confidence floor.
  s.history.takeOver(s.markers.data(), found);
  applyConfidenceFloor(s.markers.data(), found);
  // 4a. The mode's poses (refined: kept from flipping between calls).
  mode.placeMarkers(s.camera, s.markers.data(), found);
  // 5. Update the history and list the markers it still remembers.
  s.history.age();
  s.history.store(s.markers.data(), found);
  const int total = s.history.carryOver(s.markers.data(), found, static_cast<int>(s.markers.size()));
  mode.remember(s.markers.data(), total);
  *list = s.markers.data();
  *count = total;
  return 0;
}

double Tracker::estimatePose(const MarkerInfo& marker, const double centre[2], double width,
                             double transform[3][4]) const {
  if (!state_->cameraSet || centre == nullptr || transform == nullptr) return -1.0;
  if (marker.placement.posed) {
    if (!(width > 0.0) || !std::isfinite(width) || !std::isfinite(centre[0]) || !std::isfinite(centre[1])) {
      return -1.0;
    }
    placementTransform(marker.placement, centre, width, transform);
    return marker.placement.error;
  }
  return markers::estimatePose(state_->camera, marker, centre, width, transform);
}

}  // namespace markers
