// Every constant of the detector and the pose fit in one place, with its unit
// and value. The values are those of ARToolKit 2.72's core marker library in
// the configuration this tracker reproduces; changing one changes results.
// The refined mode's own settings are a struct of their own
// (markers/refined_settings.h).
#pragma once

namespace markers::config {

// Candidate regions: pixel count, both bounds inclusive.
inline constexpr int kMinRegionArea = 500;     // pixels
inline constexpr int kMaxRegionArea = 100000;  // pixels

// Square-fit factor of the vertex split threshold (dimensionless).
inline constexpr double kSquareFitFactor = 1.0;

// Candidate squares kept per image up to ARToolKit's working size
// (markers/detection_limits.h lifts it beyond).
inline constexpr int kMaxCandidates = 30;

// Contour storage per candidate, points; a closed contour holds at most
// kContourCapacity - 2 points (the last slot takes the closing copy).
inline constexpr int kContourCapacity = 10000;
inline constexpr int kMaxContourPoints = kContourCapacity - 2;  // 9998

// Vertex indices a split may collect before the square is rejected.
inline constexpr int kMaxSplitVertices = 6;

// Pattern table: slots, orientations, cells per axis, colour channels.
inline constexpr int kPatternSlots = 50;
inline constexpr int kOrientations = 4;
inline constexpr int kPatternSide = 16;  // cells
inline constexpr int kPatternChannels = 3;
inline constexpr int kPatternCells = kPatternSide * kPatternSide;            // 256
inline constexpr int kPatternElements = kPatternCells * kPatternChannels;    // 768
inline constexpr int kPatternFileValues = kOrientations * kPatternElements;  // 3072
// Pattern file values: ARToolKit reads them unchecked, nominally 0..255.
// Values within +-kMaxPatternValue are accepted, because with them no sum
// of the matching can leave the int range, in any order of summation: a
// template element T = t - mean(t), t = 255 - value, lies within
// +-2 kMaxPatternValue, and a sample's centred values x (bytes minus their
// truncated mean) have sum |x| <= 768 * 127.5 + 768 = 98688, so every partial
// correlation sum is at most 98688 * 2 * 10000 = 1,973,760,000 < 2^31 - 1
// (the bound's limit is 10880).
inline constexpr int kMaxPatternValue = 10000;
// A pattern file's values take about 12 KB (3072 values of up to 4
// characters); they must end within this many bytes from the file's start.
// What follows them is never read.
inline constexpr int kPatternFileReadBytes = 64 * 1024;  // bytes
// A board file is a few hundred bytes a marker; a file beyond this is not
// one and is refused before it is read.
inline constexpr int kMaxBoardFileBytes = 1024 * 1024;  // bytes
// Boards a tracker holds at once (their markers share the pattern slots).
inline constexpr int kMaxBoards = 64;
// Norm used instead of 0 for a uniform template.
inline constexpr double kZeroNormStandIn = 0.0000001;

// Pattern sampling: the world square of the marker's homography, whose
// central half (from kSampleOrigin, kSampleSpan wide) is the pattern.
inline constexpr double kWorldCorner[4][2] = {{100.0, 100.0}, {110.0, 100.0}, {110.0, 110.0}, {100.0, 110.0}};
inline constexpr double kSampleOrigin = 102.5;
inline constexpr double kSampleSpan = 5.0;

// Pattern sampling grid per marker and axis: 16, 32 or 64 samples.
inline constexpr int kMinSamplesPerAxis = 16;
inline constexpr int kMaxSamplesPerAxis = 64;

// Provisional labels per image; one more makes the detection fail.
inline constexpr int kMaxProvisionalLabels = 32768;

// ARToolKit's label buffer (1024 x 1024 entries): it cannot detect in more
// working pixels than this. Up to it the tracker keeps ARToolKit's label
// limit and candidate area maximum, so that its results stay ARToolKit's;
// beyond it they grow with the picture (markers/detection_limits.h).
inline constexpr long kArToolKitMaxPixels = 1024L * 1024L;  // pixels

// Largest working size this tracker accepts (its buffers hold 4 bytes per
// pixel); far above any camera mode. ARToolKit's fixed label buffer of
// 1024 x 1024 entries bounded W x H; this tracker sizes its buffers to the
// working size instead.
inline constexpr int kMaxWorkingSide = 16384;             // pixels per axis
inline constexpr long kMaxWorkingPixels = 4096L * 4096L;  // pixels
// Largest working size whose pixels get an undistortion table (16 bytes a
// pixel, 32 MiB at this size); larger images undistort point by point.
inline constexpr long kMaxUndistortionTablePixels = 1920L * 1080L;  // pixels

// Lens distortion: the stored factor is divided by this (dimensionless).
inline constexpr double kDistortionFactorScale = 100000000.0;
// Newton steps of the observed -> ideal conversion.
inline constexpr int kUndistortSteps = 3;
// The most lens distortion a camera file may give: the model may move the
// picture's corner farthest from the distortion centre by at most this
// fraction of that distance (|factor| / 1e8 x (scale x distance)^2). Real
// lenses stay far below (the bundled 640 x 480 camera: 0.03); well before
// it barrel distortion folds the picture back on itself (at 1/3), and far
// beyond it the model's corners and poses overflow.
inline constexpr double kMaxDistortionShift = 1.0;

// Vertex split threshold = (area / kSplitAreaDivisor) * kSplitRatio * factor,
// in squared pixels.
inline constexpr double kSplitAreaDivisor = 0.75;
inline constexpr double kSplitRatio = 0.01;

// Line fit: (n + 1) * kLineTrimRatio + kLineTrimOffset contour points are
// dropped at each end of a side.
inline constexpr double kLineTrimRatio = 0.05;
inline constexpr double kLineTrimOffset = 0.5;

// Principal axis of a side: off-diagonal limit relative to the diagonal,
// eigenvalue floor, iteration cap of the QR sweep.
inline constexpr double kEigenOffDiagonalLimit = 0.000001;
inline constexpr double kEigenValueFloor = 1e-16;
inline constexpr int kEigenMaxIterations = 100;

// Matching: a marker whose confidence is below this loses its id.
inline constexpr double kConfidenceFloor = 0.5;

// Frame-to-frame history.
// One entry per pattern slot, where ARToolKit's table holds 30 and drops
// what does not fit.
inline constexpr int kHistoryCapacity = kPatternSlots;
inline constexpr int kHistoryLifetime = 3;  // calls a remembered marker lives
inline constexpr double kHistoryMinAreaRatio = 0.7;
inline constexpr double kHistoryMaxAreaRatio = 1.43;
inline constexpr double kHistoryMaxDistanceRatio = 0.5;  // squared pixels per pixel of area
inline constexpr double kHistoryDistanceStart = 10.0;    // running minimum's start
inline constexpr double kHistoryCornerBound = 1e8;       // squared pixels

// Pose fit: it stops after the first round whose error is below
// kPoseStopError, or after the last round.
inline constexpr int kPoseMaxRounds = 5;
inline constexpr double kPoseStopError = 1.0;  // squared pixels
inline constexpr int kRotationSearchSteps = 10;
inline constexpr double kRotationSearchInitialStep = 10.0;  // degrees
inline constexpr double kRotationSearchStartError = 1000000000.0;
inline constexpr double kPi = 3.14159265358979323846;
// Below this polar angle the angle parametrisation treats the rotation as
// a pure rotation about z.
inline constexpr double kSmallPolarAngle = 0.000001;
// The orthogonalisation's discriminant is mathematically 0 for exactly
// orthogonal directions; rounding may leave it this far below 0 (relative).
inline constexpr double kDiscriminantRoundingLimit = 1e-12;

// Gauss-Jordan elimination: a pivot at or below this fails (absolute).
inline constexpr double kPivotLimit = 1e-10;

// Boards (markers/board_tracking.h).
// A record takes part for its pattern from this confidence on.
inline constexpr double kBoardMinConfidence = 0.70;
// An entry whose own pose fits worse than this is left out, squared pixels.
inline constexpr double kBoardEntryMaxError = 2.0;
// Rounds of the board fit per attempt; it stops after a round below the
// stop error, which also lets the next call start from the pose.
inline constexpr int kBoardFitRounds = 2;
inline constexpr double kBoardFitStopError = 10.0;  // squared pixels
// A fit from the previous pose is taken without a fresh one below this.
inline constexpr double kBoardTrackingAcceptError = 20.0;  // squared pixels
// The check from the previous pose passes over records of other patterns
// above this confidence, and gives the records it confirms this one.
inline constexpr double kBoardCheckOtherConfidence = 0.7;
inline constexpr double kBoardRelabelConfidence = 1.0;

}  // namespace markers::config
