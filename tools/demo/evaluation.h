// The demo's summary: counts per pattern, stage times and, against the
// scene's truth, detection rate and corner, position and rotation errors.
#pragma once

#include <string>
#include <vector>

#include "markers/camera_param.h"
#include "sim/scene_board.h"
#include "sim/scene_truth.h"
#include "tools/demo/frame_record.h"

namespace demo {

// Count, sum and worst of a series of non-negative values.
struct SeriesStats {
  int count = 0;
  double sum = 0.0;
  double worst = 0.0;
  void add(double value);
  double mean() const { return count ? sum / count : 0.0; }
};

using ErrorStats = SeriesStats;  // pixels, millimetres, percent or degrees
using TimeStats = SeriesStats;   // milliseconds

struct PatternStats {
  std::string file;
  int framesFound = 0;   // frames in which the pattern had a result
  int visible = 0;       // truth: frames in which it was wholly visible
  int foundVisible = 0;  // truth: of those, frames with a result
  int foundHidden = 0;   // truth: results while it was not wholly visible
};

struct BoardStats {
  std::string file;
  int framesFound = 0;            // frames in which the board was found
  int compared = 0;               // truth: frames whose board pose was compared
  ErrorStats translationPercent;  // truth: at the board's middle, % of its distance
  ErrorStats rotationError;       // truth: degrees
};

// A board loaded by the run: its file and layout.
struct RunBoard {
  std::string file;
  const sim::SceneBoard* board = nullptr;
};

struct RunDescription {
  std::string device;
  std::string mode;
  std::string path;       // "adaptive" or "fixed"
  std::string detection;  // the detection call's arguments, as text
  std::string tracking;   // the tracking mode: "exact" or "refined"
  int width = 0;
  int height = 0;
  double markerWidth = 0.0;
  double seconds = 0.0;  // wall time of the frame loop
  bool truthUsed = false;
  std::string truthFile;
  // The scene showed the first board: its truth lines are that board's
  // markers, compared as the board, not as patterns.
  bool truthIsBoard = false;
};

struct Summary {
  RunDescription run;
  int frames = 0;
  int failedDetections = 0;  // detection returned -1
  int framesCompared = 0;    // frames matched with a truth line
  int framesChanged = 0;     // a new frame arrived during detection: not compared
  std::vector<PatternStats> patterns;
  std::vector<BoardStats> boards;
  ErrorStats cornerError;      // pixels, per corner
  ErrorStats positionError;    // millimetres
  ErrorStats positionPercent;  // % of the true distance
  ErrorStats rotationError;    // degrees
  TimeStats wait, detect, fill, results;

  int visible() const;
  int foundVisible() const;
  double detectionRate() const;  // foundVisible / visible, 0 without truth
};

// Gathers the summary of a run. `truth` may be null (no scene camera).
Summary summarise(const RunDescription& run, const std::vector<std::string>& patternFiles,
                  const std::vector<RunBoard>& boards, const std::vector<FrameRecord>& records,
                  const sim::SceneTruth* truth, const markers::CameraParam& camera);

// summary.json (machine-readable) and summary.txt (key = value lines), each
// written whole or not at all; the truth's counts, rate and errors only when
// a truth was used. False with `error` (one line) when a file cannot be
// written.
bool writeSummary(const std::string& folder, const Summary& summary, std::string& error);

// The summary as a few readable lines.
std::string formatSummary(const Summary& summary);

}  // namespace demo
