// What the demo keeps of each processed frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace demo {

// One result of getDetectionResultsByID, as the host receives it.
struct MarkerResult {
  int pattern = 0;  // pattern id
  double confidence = 0.0;
  float position[3] = {};  // -1.5 tx, -1.5 ty, tz
  float rotation[4] = {};  // qx, qy, -qz, qw
  float centre[2] = {};    // picture pixels (region centroid)
  float corners[8] = {};   // image pixels without lens distortion, detector order
};

// One board's result of tobrelGetBoardResult, as the host receives it.
struct BoardResult {
  int used = 0;  // markers fitted; 0: not found
  double error = 0.0;
  float position[3] = {};  // -1.5 tx, -1.5 ty, tz of the board origin
  float rotation[4] = {};  // qx, qy, -qz, qw
};

struct StageTimes {
  double wait = 0.0;     // milliseconds waiting for a new frame
  double detect = 0.0;   // the detection call
  double fill = 0.0;     // updateVideoImageColors
  double results = 0.0;  // getDetectionResultsByID for every pattern
};

struct FrameRecord {
  int index = 0;                       // order in the run
  std::optional<std::uint32_t> stamp;  // scene camera frame number
  bool sameFrame = true;               // no new frame arrived between detection and fill
  int detected = 0;                    // what the detection returned
  std::vector<MarkerResult> results;   // every result of every pattern, by pattern id
  std::vector<BoardResult> boards;     // one per loaded board, by board id
  StageTimes times;
};

// A record's stamp as a number; -1 for a frame without a stamp.
inline long long stampValue(const std::optional<std::uint32_t>& stamp) {
  return stamp ? static_cast<long long>(*stamp) : -1;
}

}  // namespace demo
