#include "markers/board_tracking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "markers/config.h"
#include "markers/pose.h"

namespace markers {
namespace {

constexpr double kNoFit = std::numeric_limits<double>::infinity();

int wrap4(int index) { return ((index % 4) + 4) % 4; }

// Where the previous pose puts an entry's corners in the ideal image: false
// when a corner lies at or behind the camera plane, where the projection
// mirrors or diverges.
bool predictCorners(const CameraParam& camera, const double pose[3][4], const BoardEntry& entry, double out[4][2]) {
  double q[3][4];
  composeTransforms(pose, entry.transform, q);
  double corners[4][2];
  entryMarkerCorners(entry, corners);
  const auto& c = camera.mat;
  for (int k = 0; k < 4; ++k) {
    const double a = corners[k][0], b = corners[k][1];
    const double wx = q[0][0] * a + q[0][1] * b + q[0][3];
    const double wy = q[1][0] * a + q[1][1] * b + q[1][3];
    const double wz = q[2][0] * a + q[2][1] * b + q[2][3];
    const double hx = c[0][0] * wx + c[0][1] * wy + c[0][2] * wz + c[0][3];
    const double hy = c[1][0] * wx + c[1][1] * wy + c[1][2] * wz + c[1][3];
    const double h = c[2][0] * wx + c[2][1] * wy + c[2][2] * wz + c[2][3];
    if (!(h > 0.0)) return false;
    out[k][0] = hx / h;
    out[k][1] = hy / h;
  }
  return true;
}

// Half the area of the predicted corners' bounding box (plus a pixel a side).
double matchBound(const double p[4][2]) {
  double xMin = p[0][0], xMax = p[0][0], yMin = p[0][1], yMax = p[0][1];
  for (int k = 1; k < 4; ++k) {
    if (p[k][0] < xMin) xMin = p[k][0];
    if (p[k][0] > xMax) xMax = p[k][0];
    if (p[k][1] < yMin) yMin = p[k][1];
    if (p[k][1] > yMax) yMax = p[k][1];
  }
  return (xMax - xMin + 1.0) * (yMax - yMin + 1.0) / 2.0;
}

// The smallest sum of squared distances between the predicted corners and
// a record's corners over the four cyclic shifts; the first shift on ties.
double cornerDistance(const double p[4][2], const MarkerInfo& record, int& shift) {
  double best = 0.0;
  for (int q = 0; q < 4; ++q) {
    double d = 0.0;
    for (int k = 0; k < 4; ++k) {
      const double* v = record.vertex[(q + k) % 4];
      const double dx = p[k][0] - v[0];
      d += dx * dx;
      const double dy = p[k][1] - v[1];
      d += dy * dy;
    }
    if (q == 0 || d < best) {
      best = d;
      shift = q;
    }
  }
  return best;
}

// The check from the previous pose: each entry picks the nearest record to
// its predicted corners (within the bound) among those that may be its
// marker; when the picks confirm the board more than they contradict it,
// the list is re-labelled after them.
void checkAgainstPreviousPose(const CameraParam& camera, const BoardLayout& layout, BoardState& state, MarkerInfo* list,
                              int count) {
  int confirmed = 0, contradicted = 0;
  const auto& entries = layout.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& choice = state.choices[i];
    choice = {-1, 0};
    double predicted[4][2];
    if (!predictCorners(camera, state.pose, entries[i], predicted)) continue;
    double best = matchBound(predicted);
    const int slot = entries[i].slot;
    for (int j = 0; j < count; ++j) {
      const MarkerInfo& record = list[j];
      if (record.id != -1 && record.id != slot && record.cf > config::kBoardCheckOtherConfidence) continue;
      int shift = 0;
      const double d = cornerDistance(predicted, record, shift);
      if (d < best) {
        best = d;
        choice = {j, shift};
      }
    }
    if (choice[0] < 0) continue;
    const int id = list[choice[0]].id;
    if (id == slot) {
      ++confirmed;
    } else if (id != -1) {
      ++contradicted;
    }
  }
  if (contradicted >= confirmed) return;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const int slot = entries[i].slot;
    for (int j = 0; j < count; ++j) {
      if (list[j].id == slot) list[j].id = -1;
    }
    const auto& choice = state.choices[i];
    if (choice[0] < 0) continue;
    MarkerInfo& record = list[choice[0]];
    record.id = slot;
    record.dir = (4 - choice[1]) % 4;
    record.cf = config::kBoardRelabelConfidence;
  }
}

// The record of the entry's pattern with the highest confidence (at least
// the board's minimum; the first on ties), or -1.
int recordOf(const BoardEntry& entry, const MarkerInfo* list, int count) {
  int chosen = -1;
  for (int j = 0; j < count; ++j) {
    if (list[j].id != entry.slot || list[j].cf < config::kBoardMinConfidence) continue;
    if (chosen < 0 || list[chosen].cf < list[j].cf) chosen = j;
  }
  return chosen;
}

bool isFinite(const double transform[3][4]) {
  return std::all_of(&transform[0][0], &transform[0][0] + 12, [](double v) { return std::isfinite(v); });
}

// Up to kBoardFitRounds rounds of the fit from `rotation`, stopping after a
// round below the stop error: the last round's error with `pose`, or kNoFit
// (pose unspecified) when a round fails or the result is not finite.
double fitFrom(const CameraParam& camera, const BoardState& state, int pairs, const double offset[3],
               double rotation[3][3], double pose[3][4]) {
  const std::span<const std::array<double, 3>> points(state.points.data(), static_cast<std::size_t>(pairs));
  const std::span<const std::array<double, 2>> observed(state.observed.data(), static_cast<std::size_t>(pairs));
  double error = kNoFit;
  for (int round = 0; round < config::kBoardFitRounds; ++round) {
    error = fitPointsRound(camera, rotation, points, observed, offset, pose);
    if (!(error >= 0.0) || !std::isfinite(error) || !isFinite(pose)) return kNoFit;
    if (error < config::kBoardFitStopError) break;
  }
  return error;
}

void rotationOf(const double transform[3][4], double rotation[3][3]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) rotation[r][c] = transform[r][c];
  }
}

void copyTransform(const double from[3][4], double to[3][4]) { std::copy(&from[0][0], &from[0][0] + 12, &to[0][0]); }

// Centres the board points of the first `pairs` correspondences (the
// middle of their bounding box on each axis goes to the origin) and
// returns the offset added.
void centrePoints(BoardState& state, int pairs, double offset[3]) {
  for (int axis = 0; axis < 3; ++axis) {
    double maxValue = -1e10, minValue = 1e10;
    for (int k = 0; k < pairs; ++k) {
      maxValue = std::max(maxValue, state.points[k][axis]);
      minValue = std::min(minValue, state.points[k][axis]);
    }
    offset[axis] = -(maxValue + minValue) / 2.0;
  }
  for (int k = 0; k < pairs; ++k) {
    for (int axis = 0; axis < 3; ++axis) state.points[k][axis] = state.points[k][axis] + offset[axis];
  }
}

}  // namespace

BoardState makeBoardState(const BoardLayout& layout) {
  BoardState state;
  const std::size_t n = layout.entries.size();
  state.visible.assign(n, -1);
  state.choices.assign(n, {-1, 0});
  state.points.assign(4 * n, {});
  state.observed.assign(4 * n, {});
  return state;
}

void resetBoardTracking(BoardState& state) {
  state.tracking = false;
  std::fill(state.visible.begin(), state.visible.end(), -1);
}

double trackBoard(const CameraParam& camera, const BoardLayout& layout, BoardState& state, MarkerInfo* list,
                  int count) {
  const auto& entries = layout.entries;
  if (list == nullptr) count = 0;
  if (state.tracking) checkAgainstPreviousPose(camera, layout, state, list, count);

  // Each entry's record and own pose; the entry whose record is largest
  // gives the first guess of a fresh fit.
  int visibleCount = 0;
  int chosen = -1;
  double chosenPose[3][4] = {};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BoardEntry& entry = entries[i];
    int& v = state.visible[i];
    v = recordOf(entry, list, count);
    if (v < 0) continue;
    double own[3][4];
    const double error = estimatePose(camera, list[v], entry.centre, entry.width, own);
    // A failed or non-finite own pose leaves the entry out like a poor one.
    if (!(error >= 0.0) || !std::isfinite(error) || error > config::kBoardEntryMaxError) {
      v = -1;
      continue;
    }
    ++visibleCount;
    if (chosen < 0 || list[v].area > list[state.visible[chosen]].area) {
      chosen = static_cast<int>(i);
      copyTransform(own, chosenPose);
    }
  }
  if (visibleCount == 0) {
    state.tracking = false;
    return -1.0;
  }

  // Every visible corner with its board point, entry by entry.
  int pairs = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (state.visible[i] < 0) continue;
    const MarkerInfo& record = list[state.visible[i]];
    const int dir = wrap4(record.dir);
    for (int k = 0; k < 4; ++k) {
      const double* corner = record.vertex[(4 - dir + k) % 4];
      idealToObserved(camera.dist, corner[0], corner[1], state.observed[pairs][0], state.observed[pairs][1]);
      for (int axis = 0; axis < 3; ++axis) state.points[pairs][axis] = entries[i].points[k][axis];
      ++pairs;
    }
  }
  double offset[3];
  centrePoints(state, pairs, offset);

  // From the previous pose while tracking: taken when good enough.
  double error = kNoFit;
  const bool trackingRan = state.tracking;
  if (trackingRan) {
    double rotation[3][3];
    rotationOf(state.pose, rotation);
    double pose[3][4];
    error = fitFrom(camera, state, pairs, offset, rotation, pose);
    if (error != kNoFit) copyTransform(pose, state.pose);
    if (error < config::kBoardTrackingAcceptError) return error;
  }

  // Afresh from the chosen entry's own pose carried to the board frame.
  double guess[3][4];
  composeTransforms(chosenPose, entries[chosen].inverse, guess);
  double rotation[3][3];
  rotationOf(guess, rotation);
  double pose[3][4];
  const double fresh = fitFrom(camera, state, pairs, offset, rotation, pose);
  if (!trackingRan || fresh < error) {
    error = fresh;
    if (fresh != kNoFit) copyTransform(pose, state.pose);
  }
  if (error == kNoFit) {
    state.tracking = false;
    return -1.0;
  }
  state.tracking = error < config::kBoardFitStopError;
  return error;
}

}  // namespace markers
