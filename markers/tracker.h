// The marker tracker: what ARToolKit keeps in process-wide statics (active
// camera, pattern table, detection history, marker list) held in one object.
// Not thread-safe: one caller at a time.
//
// How this layer fails: a call that reads a file (a pattern, a board, a
// camera record) says why it refused the file with that file's Fault code
// (PatternFileFault, BoardFileFault, CameraFileFault; kNone: read), and the
// code's describe...Fault() words it for a message. The tracker's calls that
// ARToolKit defines keep its results (-1, false), with their reasons stated
// at each call; nothing else in the layer fails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "markers/board_file.h"
#include "markers/board_set.h"
#include "markers/camera_param.h"
#include "markers/grey_image.h"
#include "markers/marker_info.h"
#include "markers/tracking_mode.h"

namespace markers {

class Tracker {
 public:
  Tracker();
  ~Tracker();
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;

  // Everything back to what a new tracker has: no camera, no patterns, no
  // remembered markers, no list, the exact mode.
  void reset();

  // Makes `param` the active camera and its size the working size
  // (arInitCparam). Refuses (false, nothing changed) a record that no
  // detection can use: one checkCameraRecord() refuses, or a size beyond
  // 4096 x 4096 pixels in all.
  bool setCamera(const CameraParam& param);
  const CameraParam& camera() const;

  // Loads a pattern file into the lowest free slot (arLoadPatt): the slot, or
  // -1. A pattern that only boards use so far shares their slot instead.
  int loadPattern(const std::string& path);
  // The same for a pattern file's contents held in memory.
  int loadPatternBytes(std::span<const std::uint8_t> text);
  // Frees a slot (arFreePatt): 1, or -1 for a slot that is not in use as a
  // single pattern. The markers the history remembers under that id are
  // forgotten with it; a slot a board uses stays loaded for the board.
  int freePattern(int id);
  // Number of slots in use.
  int patternCount() const;

  // Loads a board file (markers/board_set.h): its id, or -1 with the reason
  // in `fault`. Every later detection computes the pose of every board.
  int loadBoard(const std::string& path, BoardFileFault* fault = nullptr);
  // The board of an id with the last detection's result (error -1 when the
  // board was not found or the last detection failed), or null.
  const Board* board(int id) const;
  int boardCount() const;
  // Drops every board; slots that single patterns use stay loaded.
  void releaseBoards();

  // How the next detections place their markers; kExact (ARToolKit's
  // results) with every mode's default settings until set otherwise. A
  // change of mode or settings forgets the remembered markers, which hold
  // the corners and poses of the mode that saw them. setMode changes the
  // mode alone.
  void setSettings(const TrackingSettings& settings);
  const TrackingSettings& settings() const;
  void setMode(TrackingMode mode);
  TrackingMode mode() const;

  // Detects markers in an image of the working size (arDetectMarker). Sets
  // *count to 0 first; returns 0 with *list and *count written, or -1 (too
  // many labels, an image whose size is not the working size, no camera
  // set, or a null pointer). Each board's pose is computed from the
  // current frame's markers before the history is applied, so that a
  // vanished marker feeds no stale corners into it. The list belongs to the tracker and stays
  // valid until the next detection; a failed call leaves *list alone. In
  // the refined mode the corners are refined on `grey`, the grey picture
  // of the same frame (null: `image` itself), which must be of the
  // working size too.
  int detectMarkers(const GreyImage& image, int threshold, const MarkerInfo** list, int* count,
                    const GreyImage* grey = nullptr);

  // Marker-to-camera transform of one detected marker (arGetTransMat): the
  // fit error, or -1 with `transform` unchanged. A marker the refined mode
  // has posed gets that pose (its error in ideal pixels squared).
  double estimatePose(const MarkerInfo& marker, const double centre[2], double width, double transform[3][4]) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace markers
