// What a tracking mode adds to a detection. The tracker runs the pipeline
// every mode shares (labels, candidates, lines, patterns, the history's ids
// and confidences) and hands the markers to its mode at three points: after
// the candidates are described, once the ids are final, and once the list is
// made; each board the board call finds is handed to it too. The exact mode
// adds nothing there, so its results are the pipeline's own, ARToolKit's.
//
// A new mode is a unit implementing this, its number in TrackingMode
// (markers/tracking_mode.h), its settings in TrackingSettings if it has any,
// and its line in makeModeStrategy.
#pragma once

#include <memory>

#include "markers/camera_param.h"
#include "markers/grey_image.h"
#include "markers/marker_info.h"
#include "markers/tracking_mode.h"

namespace markers {

struct Board;

class ModeStrategy {
 public:
  virtual ~ModeStrategy() = default;

  // True when the mode reads the grey picture of the frame beside the
  // detector's image (the adaptive path's threshold image is black and
  // white).
  virtual bool readsGrey() const = 0;

  // After the candidates are described: may replace the lines and corners of
  // the `count` current markers, measuring on `grey` (of the working size).
  virtual void refineCorners(const GreyImage& grey, const CameraParam& camera, MarkerInfo* markers, int count) = 0;

  // Once ids are final: may give each current marker a pose of its own
  // (MarkerInfo::placement); a marker without one is posed by the exact
  // estimator.
  virtual void placeMarkers(const CameraParam& camera, MarkerInfo* markers, int count) = 0;

  // Once the board call has found `board` (markers/board_set.h; its pose
  // in board.pose, and in board.state.visible, per entry, the index in
  // `list`, the board's copy of the current records, of the record it
  // used): may replace board.pose by the mode's own, keeping what it needs
  // between detections in the board's room for the mode (board.refinement,
  // board.refinementBuffers).
  virtual void placeBoard(const CameraParam& camera, const MarkerInfo* list, Board& board) const = 0;

  // The list the detection reports (current and carried-over markers), for a
  // mode that looks back one detection; forget() drops what it keeps.
  virtual void remember(const MarkerInfo* list, int count) = 0;
  virtual void forget() = 0;
  // Room for remembering `count` markers, made when the working size is
  // set, so that a detection does not allocate.
  virtual void reserve(int count) = 0;
};

// The strategy of settings.mode, with its settings.
std::unique_ptr<ModeStrategy> makeModeStrategy(const TrackingSettings& settings);

}  // namespace markers
