// One detected square marker, as the detector reports it (ARMarkerInfo).
#pragma once

namespace markers {

struct MarkerInfo {
  int area = 0;               // region size, pixels
  int id = -1;                // pattern slot, -1 when no pattern matched well enough
  int dir = -1;               // matched orientation 0..3
  double cf = 0.0;            // match confidence
  double pos[2] = {};         // region centroid, observed image pixels
  double line[4][3] = {};     // side lines a*x + b*y + c = 0, ideal image pixels
  double vertex[4][2] = {};   // corners, ideal image pixels
};

}  // namespace markers
