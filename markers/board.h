// A board: several square markers printed at known places on one rigid
// sheet, tracked as one pose (the layout a board file describes).
#pragma once

#include <vector>

namespace markers {

// One marker of a board, in the board file's unit.
struct BoardEntry {
  int slot = -1;                // pattern slot of its pattern
  double width = 0.0;           // side of the black square
  double centre[2] = {};        // marker origin's offset in its own frame, as a single marker's centre
  double transform[3][4] = {};  // marker frame (x along corner 0 -> 1, y along 3 -> 0) to board frame
  double inverse[3][4] = {};    // board frame to marker frame: rows 0..2 of the 4 x 4 inverse
  double points[4][3] = {};     // the square's corners 0..3 in the board frame
};

struct BoardLayout {
  std::vector<BoardEntry> entries;
};

// The entry's square corners 0..3 in its own marker frame, as a single
// marker's points: (cx - w/2, cy + w/2), (cx + w/2, cy + w/2),
// (cx + w/2, cy - w/2), (cx - w/2, cy - w/2).
void entryMarkerCorners(const BoardEntry& entry, double out[4][2]);

// Completes `entry` from its width, centre and transform: the inverse (the
// tracker's Gauss-Jordan elimination of the 4 x 4 matrix with a last row
// 0, 0, 0, 1) and the corners. False, with `entry` partly written, when the
// transform cannot be inverted.
bool deriveBoardEntry(BoardEntry& entry);

// A x B of two 3 x 4 transforms (each completed by a row 0, 0, 0, 1), the
// products left to right and the translation added last.
void composeTransforms(const double a[3][4], const double b[3][4], double out[3][4]);

}  // namespace markers
