// Fixtures of the board tests: the painted 2 x 2 board (four markers of
// block patterns on a white page, as the sample camera sees them), its
// pattern and board files, and the rendered board frames kept in
// tests/markers/fixtures/boards/.
#pragma once

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/markers/marker_fixtures.h"

namespace markers::testing_support {

// Blocks (row, column) of a 4 x 4 grid inside each painted marker.
inline const std::vector<std::pair<int, int>>& blockSet(int which) {
  static const std::vector<std::pair<int, int>> sets[4] = {
      {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
      {{1, 3}, {2, 1}, {2, 2}},
      {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {3, 0}, {3, 3}},
      {{0, 2}, {0, 3}, {1, 1}, {2, 2}, {2, 3}},
  };
  return sets[which];
}

// The pattern file of a block set: black cells where the block is set.
inline std::string blockPatternText(int which) {
  std::set<std::pair<int, int>> blocks(blockSet(which).begin(), blockSet(which).end());
  return patternText([&](int r, int c) { return blocks.count({r / 4, c / 4}) ? 0 : 255; });
}

// A marker of side `side` at (x0, y0): black square, white inner half, the
// blocks of `which` turned `turns` quarter turns clockwise.
inline Picture& paintMarker(Picture& p, int x0, int y0, int which, int side = 96, int turns = 0) {
  const int q = side / 4, b = side / 8;
  p.fill(x0, y0, x0 + side, y0 + side, 0);
  p.fill(x0 + q, y0 + q, x0 + 3 * q, y0 + 3 * q, 255);
  for (auto [r, c] : blockSet(which)) {
    for (int t = 0; t < turns; ++t) std::tie(r, c) = std::make_pair(c, 3 - r);
    p.fill(x0 + q + b * c, y0 + q + b * r, x0 + q + b * (c + 1), y0 + q + b * (r + 1), 0);
  }
  return p;
}

// The painted frames by name: "q4" (the whole board) and its variants.
inline Picture paintedFrame(const std::string& name) {
  Picture p(640, 480);
  const auto board = [&p](int lastX, int firstX = 190) {
    paintMarker(p, firstX, 112, 0);
    paintMarker(p, 346, 112, 1);
    paintMarker(p, 190, 274, 2);
    if (lastX >= 0) paintMarker(p, lastX, 274, 3);
  };
  if (name == "q4") board(346);
  if (name == "q3") board(-1);
  if (name == "q1") paintMarker(p, 346, 274, 3);
  if (name == "q0only") paintMarker(p, 190, 112, 0);
  if (name == "q4lowcf") board(346), p.fill(238, 160, 262, 184, 0);
  if (name == "q4long") board(346), p.fill(442, 112, 445, 208, 0);
  if (name == "q4dup") board(346), paintMarker(p, 502, 274, 0), p.fill(238, 160, 250, 172, 0);
  if (name == "q4dup2") board(346), paintMarker(p, 502, 274, 0);
  if (name == "q4rot") {
    paintMarker(p, 346, 112, 0, 96, 1);
    paintMarker(p, 346, 274, 1, 96, 1);
    paintMarker(p, 190, 112, 2, 96, 1);
    paintMarker(p, 190, 274, 3, 96, 1);
  }
  if (name == "q4sh6") board(352);
  if (name == "q4sh10") board(356);
  if (name == "q4sh14") board(360);
  if (name == "q4mv40") board(346, 230);
  if (name == "p3ac") {
    paintMarker(p, 190, 112, 0);
    paintMarker(p, 346, 112, 3);
    p.fill(370, 136, 382, 148, 0).fill(394, 160, 406, 172, 255);
  }
  return p;
}

// A board file of four 80 mm markers (patterns patt.q0 .. patt.q3) at
// (+-offset, +-offset), written with blank lines and comments between
// the blocks.
inline std::string blockBoardText(double offset) {
  std::ostringstream text;
  text << "# 2 x 2 board of painted markers\n4\n";
  const double xs[4] = {-offset, offset, -offset, offset};
  const double ys[4] = {offset, offset, -offset, -offset};
  for (int i = 0; i < 4; ++i) {
    text << "\n# entry " << i << "\npatt.q" << i << "\n80.0\n0.0 0.0\n1.0 0.0 0.0 " << xs[i] << "\n0.0 1.0 0.0 "
         << ys[i] << "\n0.0 0.0 1.0 0.0\n";
  }
  return text.str();
}

// Writes patt.q0 .. patt.q3, q.dat (offset 65) and q_s80.dat (offset 80)
// into `dir`.
inline void writeBlockBoards(const ScratchDir& dir) {
  for (int i = 0; i < 4; ++i) dir.write("patt.q" + std::to_string(i), blockPatternText(i));
  dir.write("q.dat", blockBoardText(65));
  dir.write("q_s80.dat", blockBoardText(80));
}

// The folder of the rendered board frames, camera, patterns and boards.
inline std::string renderedBoardFile(const std::string& name) {
  return std::string(TOBREL_BOARD_FIXTURES_DIR) + "/" + name;
}

// A binary PGM (P5, 8 bits) read whole; an empty picture when unreadable.
inline Picture readPgm(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  file >> magic >> width >> height >> maxValue;
  file.get();
  if (!file || magic != "P5" || maxValue != 255 || width <= 0 || height <= 0) return Picture(0, 0);
  Picture p(width, height);
  file.read(reinterpret_cast<char*>(p.bytes.data()), static_cast<std::streamsize>(p.bytes.size()));
  return file ? p : Picture(0, 0);
}

}  // namespace markers::testing_support
