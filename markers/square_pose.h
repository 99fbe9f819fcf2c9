// Pose of a square marker from its four corners in ideal (undistorted)
// image coordinates (refined mode): the closed-form pose of the square's
// homography and the mirror view it has about the line of sight (a plane
// seen from afar looks alike tilted either way), each polished by
// Levenberg-Marquardt on the reprojection error.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "markers/refined_settings.h"

namespace markers {

struct SquarePose {
  double rotation[3][3] = {};  // marker axes (columns) in camera coordinates
  double translation[3] = {};  // square's centre in camera coordinates, per unit of side
  double rmsError = 0.0;       // root mean squared corner distance, ideal pixels
};

// The poses of a square of side 1 whose marker points (-1/2, +1/2),
// (+1/2, +1/2), (+1/2, -1/2), (-1/2, -1/2) appear at `corners` (ideal image
// pixels) through the camera matrix `mat`, the smaller error first. The
// matrix's fourth column, zero for every camera a calibration gives, is not
// modelled. Returns how many poses were written: 2, 1 when the mirror is no
// solution, 0 when the corners are not the image of a square in front of
// the camera or the matrix has no usable focal lengths.
int solveSquarePoses(const double mat[3][4], const double corners[4][2], SquarePose poses[2],
                     const SquarePoseSettings& settings = {});

// The poses of any rigid set of points (a board's corners, centred so that
// the translation is their middle) whose images are `corners` (ideal image
// pixels), polished from `start` and from its mirror view about the line of
// sight, the smaller error first; rmsError per point. Returns how many
// poses were written (0 for fewer than 3 points, mismatched spans or a
// matrix without usable focal lengths).
//
// `buffers` is room the fit works in, kept by the caller from one fit to the
// next so that a warmed-up caller does not allocate.
class PointSetBuffers {
 public:
  PointSetBuffers();
  ~PointSetBuffers();
  PointSetBuffers(PointSetBuffers&&) noexcept;
  PointSetBuffers& operator=(PointSetBuffers&&) noexcept;

  struct Room;  // the fit's own point types
  Room& room() { return *room_; }

 private:
  std::unique_ptr<Room> room_;
};
int solvePointSetPoses(const double mat[3][4], std::span<const std::array<double, 3>> points,
                       std::span<const std::array<double, 2>> corners, const SquarePose& start, SquarePose poses[2],
                       PointSetBuffers& buffers, const SquarePoseSettings& settings = {});

// Which of `count` poses (ordered as solveSquarePoses orders them) to
// report: the first, unless the second fits nearly as well (within the
// settings' ambiguity ratio and margin) and lies nearer to `previous`, the
// rotation the marker had before (null: none known).
int choosePose(const SquarePose poses[2], int count, const double (*previous)[3],
               const SquarePoseSettings& settings = {});

// Angle of the rotation that takes `a` to `b`, radians.
double rotationAngleBetween(const double a[3][3], const double b[3][3]);

}  // namespace markers
