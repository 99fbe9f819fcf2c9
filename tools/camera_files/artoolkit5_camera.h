// Camera files of ARToolKit 5, artoolkitX and AR.js: the 2.x record's size
// and projection matrix followed by the distortion factors of one of four
// lens models, big-endian. The file's length tells the model: 136 bytes
// (version 1: the 2.x record itself), 144 (version 2: centre, two radial
// factors, scale), 152 (version 3: six factors) and 176 (version 4: OpenCV's
// k1, k2, p1, p2 with fx, fy, x0, y0 and a scale).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/camera_files/lens_fit.h"

namespace tools {

struct Artoolkit5Camera {
  int version = 0;  // distortion function version, 1 to 4
  int xsize = 0;
  int ysize = 0;
  double mat[3][4] = {};
  std::vector<double> factors;  // 4, 5, 6 or 9, as stored
};

// The distortion version a file of `bytes` bytes holds, 0 for none of them.
int artoolkit5VersionOfLength(std::uintmax_t bytes);

// The fields of a file's first `version` record, unchecked; false when
// `bytes` is shorter than that.
bool decodeArtoolkit5Camera(const std::vector<unsigned char>& bytes, int version, Artoolkit5Camera& out);

// Reads and checks a file of one of the four lengths. False with `error`
// (one line) for another length or values no camera has.
bool readArtoolkit5Camera(const std::string& path, Artoolkit5Camera& out, std::string& error);

// The lens of versions 1, 2 and 4, to fit a 2.x model to. False with `error`
// for version 3, whose factors are not converted.
bool artoolkit5Lens(const Artoolkit5Camera& camera, LensModel& lens, std::string& error);

// The names of a version's factors, in file order.
std::vector<std::string> artoolkit5FactorNames(int version);

}  // namespace tools
