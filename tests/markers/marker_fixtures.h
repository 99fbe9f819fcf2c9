// Small fixtures of the detector tests: painted grey images, the sample
// camera, pattern files written by hand and a scratch folder.
#pragma once

#include "platform/environment.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "markers/camera_param.h"
#include "markers/tracker.h"

namespace markers::testing_support {

// Reference values are given to about 14 significant digits.
inline constexpr double kReferenceTolerance = 1e-9;

inline CameraParam sampleCamera() {
  CameraParam param;
  param.xsize = 640;
  param.ysize = 480;
  const double mat[3][4] = {{700.9514702992245, 0, 316.5, 0}, {0, 726.0941816535367, 241.5, 0}, {0, 0, 1, 0}};
  std::memcpy(param.mat, mat, sizeof mat);
  const double dist[4] = {318.5, 263.5, 26.2, 1.0127565206658486};
  std::memcpy(param.dist, dist, sizeof dist);
  return param;
}

// Grey image, background 255 unless stated.
struct Picture {
  int width;
  int height;
  std::vector<std::uint8_t> bytes;

  Picture(int w, int h, std::uint8_t background = 255)
      : width(w), height(h), bytes(static_cast<std::size_t>(w) * h, background) {}

  // Sets the pixels x0 <= x < x1, y0 <= y < y1.
  Picture& fill(int x0, int y0, int x1, int y1, std::uint8_t value) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) bytes[static_cast<std::size_t>(y) * width + x] = value;
    }
    return *this;
  }
  Picture& set(int x, int y, std::uint8_t value) {
    bytes[static_cast<std::size_t>(y) * width + x] = value;
    return *this;
  }
  GreyImage view() const { return {bytes.data(), width, height}; }
};

// A scratch folder removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("tobrel-detect-" + std::to_string(platform::processId()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name)) << text;
    return file(name);
  }

 private:
  std::filesystem::path path_;
};

// Pattern file text of orientation 0 given as value(row, column), the same
// in all three planes; orientation h + 1 is h turned: T(h+1)[r][c] = T(h)[c][15 - r].
template <typename CellValue>
std::string patternText(CellValue value) {
  int grid[4][16][16];
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) grid[0][r][c] = value(r, c);
  }
  for (int h = 1; h < 4; ++h) {
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 16; ++c) grid[h][r][c] = grid[h - 1][c][15 - r];
    }
  }
  std::string text;
  for (int h = 0; h < 4; ++h) {
    for (int k = 0; k < 3; ++k) {
      for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) text += std::to_string(grid[h][r][c]) + (c == 15 ? "\n" : " ");
      }
    }
    text += "\n";
  }
  return text;
}

// The quadrant pattern: black (0) where row < 8 and column < 8, else white.
inline std::string quadrantPatternText() {
  return patternText([](int r, int c) { return r < 8 && c < 8 ? 0 : 255; });
}

}  // namespace markers::testing_support
