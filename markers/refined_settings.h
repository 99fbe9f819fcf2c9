// The refined mode's settings: one struct, each field with its unit, its
// default and why, so that a host or a test can tune the mode without
// touching the exact mode, whose constants (ARToolKit's) stay compile-time
// in config.h. The defaults are the mode's as measured; changing one changes
// only the refined mode's corners and poses.
#pragma once

namespace markers {

// Corner refinement: each side's edge located on intensity profiles across it
// (markers/corner_refinement.h).
struct CornerRefinementSettings {
  // Profile half-length: this fraction of the side's length, kept within the
  // bounds, so that a profile stays inside the black border (a quarter of the
  // side) and the white margin.
  double profileHalfLengthRatio = 0.1;
  double profileMinHalfLength = 1.5;  // pixels
  double profileMaxHalfLength = 4.0;  // pixels
  double profileStep = 1.0;           // pixels between profile samples
  // Profiles keep this far from the corners, where the neighbouring side's
  // edge would enter them: the larger of a fraction of the side and a
  // multiple of the profile's half-length.
  double cornerClearanceRatio = 0.08;
  double cornerClearanceHalfLengths = 1.5;
  // Profiles per side: one every profileSpacing pixels along it, at most
  // maxProfiles in the last pass and centringProfiles in the first, which
  // only centres the profiles on the edge.
  double profileSpacing = 2.5;  // pixels
  int maxProfiles = 64;
  int centringProfiles = 6;
  // A side whose edge points scatter about their line by more than
  // noisyEdgeScatter (RMS, pixels) in the last pass is measured again with
  // a profile every noisyProfileSpacing pixels (at most noisyMaxProfiles):
  // in a noisy picture the edge's every pixel counts (the detector's line
  // fit uses them all), while a clean edge gains nothing from them.
  double noisyEdgeScatter = 0.2;     // pixels
  double noisyProfileSpacing = 1.0;  // pixels
  int noisyMaxProfiles = 160;
  int minProfiles = 4;         // fewer usable: the side keeps its line
  double minContrast = 12.0;   // grey levels between the two sides
  double minSideLength = 8.0;  // pixels, observed; a shorter side keeps its line
  // Edge points farther from the fit than this many robust standard
  // deviations (and than the floor) are dropped before the next fit.
  double outlierDeviations = 3.0;
  // The floor stays above the edge points' own scatter on a clean edge
  // (aliasing of an edge near a pixel row or column moves them by a few
  // tenths): a lower one, at low noise, trims one half of a side's points
  // in some frames and not in others, and the side's slope, and with it a
  // near face-on marker's tilt, jumps between the two.
  double outlierFloor = 0.3;  // pixels
  // A profile whose end levels lie farther than outlierDeviations robust
  // standard deviations (and than this floor) from the side's fitted levels
  // is left out.
  double levelFloor = 4.0;  // grey levels
  // Rounds of dropping and fitting again, at most (it stops once the points
  // kept no longer change).
  int outlierRounds = 5;
  // Passes of profile measurement; each later pass centres its profiles on
  // the edge the one before found.
  int passes = 2;
  // A refined corner farther than this from the detector's corner means a
  // side was fitted to something else: the marker keeps its corners.
  double cornerMaxShiftRatio = 0.1;  // of the shorter neighbouring side
  double cornerMaxShiftFloor = 3.0;  // pixels
};

// The square's pose from its refined corners (markers/square_pose.h).
struct SquarePoseSettings {
  // Of the two solutions of a square, the one with the larger reprojection
  // error still counts as a candidate while its RMS error is below
  // ambiguityRatio x the smaller one's + ambiguityMargin; then the one
  // nearer to the marker's previous pose is taken, so that an ambiguous view
  // does not flip.
  double ambiguityRatio = 1.5;
  double ambiguityMargin = 0.15;  // pixels, RMS
  // Levenberg-Marquardt polish of each solution: at most this many
  // iterations, stopping once an iteration lowers the squared error by less
  // than the tolerance (relative); the damping (relative to the diagonal)
  // starts, shrinks, grows and is bounded as given.
  int refineIterations = 20;
  double refineTolerance = 1e-10;
  double refineInitialDamping = 1e-3;
  double refineMinDamping = 1e-9;
  double refineMaxDamping = 1e8;
  double refineDampingDown = 0.1;
  double refineDampingUp = 10.0;
};

struct RefinedSettings {
  CornerRefinementSettings corners;
  SquarePoseSettings pose;
};

}  // namespace markers
