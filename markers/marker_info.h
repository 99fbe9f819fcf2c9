// One detected square marker, as the detector reports it (ARMarkerInfo).
#pragma once

namespace markers {

// What the refined mode adds to a record when it detects it; a record of
// the exact mode leaves it empty. Carried over with the record, so that a
// remembered marker keeps the pose it was found with.
struct RefinedPlacement {
  bool refined = false;        // corners, lines and centre below are the refined ones
  double centre[2] = {};       // where the diagonals of the corners cross, observed image pixels
  bool posed = false;          // rotation and translation hold the marker's pose
  double rotation[3][3] = {};  // marker axes (columns) in camera coordinates
  double translation[3] = {};  // square's centre in camera coordinates, per unit of marker width
  double error = 0.0;          // mean squared corner distance of the pose, ideal pixels squared
};

struct MarkerInfo {
  int area = 0;                // region size, pixels
  int id = -1;                 // pattern slot, -1 when no pattern matched well enough
  int dir = -1;                // matched orientation 0..3
  double cf = 0.0;             // match confidence
  double pos[2] = {};          // region centroid, observed image pixels
  double line[4][3] = {};      // side lines a*x + b*y + c = 0, ideal image pixels
  double vertex[4][2] = {};    // corners, ideal image pixels
  RefinedPlacement placement;  // refined mode only
};

}  // namespace markers
