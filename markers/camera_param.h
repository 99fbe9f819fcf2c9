// Camera parameter record: the calibration image size, the 3 x 4 projection
// matrix and the lens distortion, in the binary file format of ARToolKit.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace markers {

struct CameraParam {
  int xsize = 0;          // calibration image width, pixels
  int ysize = 0;          // calibration image height, pixels
  double mat[3][4] = {};  // projection matrix, pixels
  double dist[4] = {};    // distortion centre x, y (pixels), factor (x 1e8), scale
};

// Size of one big-endian record in a camera parameter file.
inline constexpr int kCameraRecordBytes = 136;

// Record sizes of later versions of the format (ARToolKit 5's, with 5, 6 or
// 9 distortion values): they begin as this format's record does, so a file
// of them would load with its values in the wrong fields.
inline constexpr int kLongerCameraRecordBytes[] = {144, 152, 176};

// Why a camera parameter file or record was refused.
enum class CameraFileFault {
  kNone,
  kCannotOpen,        // missing or unreadable
  kNotARegularFile,   // a FIFO, device or folder
  kCannotRead,        // a read error
  kTooShort,          // less than one record
  kLongerRecords,     // the length of a file of a later version's longer records
  kNotFinite,         // a value is NaN or infinite
  kBadImageSize,      // xsize outside 1..16384 or ysize outside 0..16384
  kBadFocalLength,    // mat[0][0] or mat[1][1] not above 0
  kSingularMatrix,    // the left 3 x 3 block of the matrix has no inverse
  kZeroScale,         // distortion scale 0
  kAbsurdDistortion,  // a distortion beyond any lens's (config::kMaxDistortionShift)
};

// What is wrong, worded to follow "the file ... " or "it ", e.g. "is not a
// regular file"; "" for kNone.
const char* describeCameraFileFault(CameraFileFault fault);

// Whether a record can give poses: every value finite, a calibration width
// of 1..16384 pixels and a height of 0..16384 (0: not stored; the size
// change takes the height from the working size and the scale from the
// width alone), positive focal lengths, an invertible left 3 x 3 block, a
// non-zero distortion scale and a distortion that a lens could give (which
// keeps every pose and corner finite). Real files pass: a record that fails
// makes every pose fail or come out meaningless.
CameraFileFault checkCameraRecord(const CameraParam& param);

// Reads the first record of a camera parameter file (arParamLoad) and
// checks it. The file must be a regular file of at least one record; what
// follows the first record is ignored, as ARToolKit ignores it, unless the
// file's length is a whole number of a later version's longer records and
// not of this format's (kLongerRecords). `out` is unchanged unless the
// result is kNone.
CameraFileFault readCameraFile(const std::string& path, CameraParam& out);
// The contents of a camera parameter file held in memory (a host's asset),
// checked as readCameraFile() checks a file: whole records, the first one
// decoded and checked. `out` is unchanged unless the result is kNone.
CameraFileFault readCameraBytes(std::span<const std::uint8_t> bytes, CameraParam& out);
// readCameraFile() as 0, or -1 for any fault.
int loadCameraParam(const std::string& path, CameraParam& out);
// Writes one record; 0 or -1.
int saveCameraParam(const std::string& path, const CameraParam& param);

// The record changed to a new image size (arParamChangeSize). A source with
// xsize <= 0 or a new width <= 0 gives no usable scale: the source is
// returned unchanged, so its xsize differs from the requested width.
CameraParam changeCameraSize(const CameraParam& source, int width, int height);

// A pinhole camera of the given size: focal lengths and principal point in
// pixels, distortion centred on the principal point with scale 1 and the
// factor as stored in files (the model divides it by 1e8; 0 = none).
CameraParam makeCamera(int width, int height, double fx, double fy, double cx, double cy, double distortionFactor);

// Lens distortion (arParamIdeal2Observ / arParamObserv2Ideal). A scale of 0
// (which loading refuses) leaves points where they are.
void idealToObserved(const double dist[4], double ix, double iy, double& ox, double& oy);
void observedToIdeal(const double dist[4], double ox, double oy, double& ix, double& iy);

}  // namespace markers
