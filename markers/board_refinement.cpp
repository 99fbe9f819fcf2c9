/*
 * Gathers the corners of every marker the board call used into one set of point pairs and fits a
 * single pose to them. The points are shifted to their mean before the fit and the pose is shifted
 * back afterwards, so callers see board-frame poses only. The remembered rotation is an input to
 * the choice between solutions and is replaced after each success.
 */
#include "markers/board_refinement.h"

#include <algorithm>
#include <array>
#include <vector>

#include "markers/square_pose.h"

namespace markers {

bool refineBoardPose(const CameraParam& camera, const BoardLayout& layout, const BoardState& state,
                     const MarkerInfo* list, const SquarePoseSettings& settings, BoardRefinementMemory& memory,
                     BoardRefinementBuffers& buffers, double pose[3][4]) {
  std::vector<std::array<double, 3>>& points = buffers.points;
  std::vector<std::array<double, 2>>& corners = buffers.corners;
  points.clear();
  corners.clear();
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    const int v = state.visible[i];
    if (v < 0) continue;
    const MarkerInfo& record = list[v];
    // The pairs of the board call, on the record's (refined) corners.
    const int dir = ((record.dir % 4) + 4) % 4;
    for (int k = 0; k < 4; ++k) {
      // Corner k of the entry pairs with this vertex: for dir 1, k = 0, 1, 2, 3 takes vertices 3,
      // 0, 1, 2.
      const double* corner = record.vertex[(4 - dir + k) % 4];
      corners.push_back({corner[0], corner[1]});
      const double* p = layout.entries[i].points[k];
      points.push_back({p[0], p[1], p[2]});
    }
  }
  if (points.empty()) return false;
  // Fitted about the points' middle, so that the translation is where the
  // board's corners are and the mirror view turns about them.
  std::array<double, 3> middle{};
  for (const auto& p : points) {
    for (int a = 0; a < 3; ++a) middle[a] += p[a] / static_cast<double>(points.size());
  }
  for (auto& p : points) {
    for (int a = 0; a < 3; ++a) p[a] -= middle[a];
  }
  SquarePose start;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) start.rotation[r][c] = pose[r][c];
    // With p = q + middle, R p + t equals R q + (R middle + t), so the starting pose stays the
    // same for shifted points.
    start.translation[r] = pose[r][0] * middle[0] + pose[r][1] * middle[1] + pose[r][2] * middle[2] + pose[r][3];
  }
  SquarePose solutions[2];
  const int count = solvePointSetPoses(camera.mat, points, corners, start, solutions, buffers.fit, settings);
  if (count == 0) return false;
  // A null rotation tells the choice that there is no earlier result to compare with.
  const SquarePose& chosen =
      solutions[choosePose(solutions, count, memory.known ? memory.rotation : nullptr, settings)];
  for (int r = 0; r < 3; ++r) {
    const double* axes = chosen.rotation[r];
    for (int c = 0; c < 3; ++c) pose[r][c] = axes[c];
    // Takes the shift out again: the board origin's translation is the fitted one minus R middle.
    pose[r][3] = chosen.translation[r] - (axes[0] * middle[0] + axes[1] * middle[1] + axes[2] * middle[2]);
  }
  memory.known = true;
  std::copy(&chosen.rotation[0][0], &chosen.rotation[0][0] + 9, &memory.rotation[0][0]);
  return true;
}

}  // namespace markers
