/*
 * Converts between the fixed big-endian camera record and CameraParam, decides whether a record is
 * usable, fits it to another image size and maps points through its lens model. Files and
 * in-memory bytes share one path: the length is tested, the first record is decoded into a local,
 * checkCameraRecord judges it, and the caller's object is written only when no fault was found.
 * Saving runs the same field layout the other way, without that check. The functions share no
 * mutable state. Resizing and the two lens conversions use the same convention for centre, factor
 * and scale, so a change to one has to be carried into the others.
 */
#include "markers/camera_param.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "markers/config.h"
#include "markers/matrix_inverse.h"
#include "platform/input_file.h"

namespace markers {
namespace {

using Record = std::array<unsigned char, kCameraRecordBytes>;
using platform::InputFileFault;

using config::kDistortionFactorScale;
using config::kUndistortSteps;

// The first byte ends up most significant whatever the host's byte order: 00 00 02 80 gives 2 *
// 256 + 128 = 640. A count above 8 would shift the leading bytes out.
std::uint64_t readBigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Fills from the last byte backwards, taking the low byte each time, so readBigEndian with the
// same count restores the value.
void writeBigEndian(unsigned char* bytes, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    bytes[i] = static_cast<unsigned char>(value & 0xffu);
    value >>= 8;
  }
}

// The bits are reinterpreted as signed, so FF FF FF FF reads as -1 and a negative size reaches the
// range test in checkCameraRecord as a negative number.
int readInt(const unsigned char* bytes) {
  return std::bit_cast<std::int32_t>(static_cast<std::uint32_t>(readBigEndian(bytes, 4)));
}

double readDouble(const unsigned char* bytes) { return std::bit_cast<double>(readBigEndian(bytes, 8)); }

void writeInt(unsigned char* bytes, int value) {
  writeBigEndian(bytes, std::bit_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 4);
}

void writeDouble(unsigned char* bytes, double value) { writeBigEndian(bytes, std::bit_cast<std::uint64_t>(value), 8); }

// Field order and offsets are the file format: two 4-byte integers, 12 matrix values row by row
// from byte 8, then 4 distortion values from byte 104, ending at 8 + 96 + 32 = 136.
CameraParam decode(const Record& record) {
  CameraParam param;
  param.xsize = readInt(record.data());
  param.ysize = readInt(record.data() + 4);
  int offset = 8;
  for (auto& row : param.mat) {
    for (double& value : row) {
      value = readDouble(record.data() + offset);
      offset += 8;
    }
  }
  for (double& value : param.dist) {
    value = readDouble(record.data() + offset);
    offset += 8;
  }
  return param;
}

// Has to walk the fields in exactly the order decode does; a change to one without the other
// breaks files already saved.
Record encode(const CameraParam& param) {
  Record record{};
  writeInt(record.data(), param.xsize);
  writeInt(record.data() + 4, param.ysize);
  int offset = 8;
  for (const auto& row : param.mat) {
    for (double value : row) {
      writeDouble(record.data() + offset, value);
      offset += 8;
    }
  }
  for (double value : param.dist) {
    writeDouble(record.data() + offset, value);
    offset += 8;
  }
  return record;
}

bool allFinite(const CameraParam& param) {
  for (const auto& row : param.mat) {
    for (double value : row) {
      if (!std::isfinite(value)) return false;
    }
  }
  for (double value : param.dist) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// Inverts a copy, because the inversion overwrites its input. The matrix's fourth column plays no
// part.
bool blockInvertible(const CameraParam& param) {
  std::array<double, 9> block;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) block[r * 3 + c] = param.mat[r][c];
  }
  return invertMatrixInPlace(block, 3);
}

// Later versions store longer records in the same layout: read as this
// one, their values land in the wrong fields. Any other length reads as
// ARToolKit reads it, the first record and nothing after it (a newline an
// editor added, a second record).
bool holdsLongerRecords(std::uint64_t fileBytes) {
  // A whole number of this format's records wins over the longer sizes: 2448 bytes is both 18 *
  // 136 and 17 * 144 and is accepted, while 144 bytes alone is refused.
  if (fileBytes % kCameraRecordBytes == 0) return false;
  return std::any_of(std::begin(kLongerCameraRecordBytes), std::end(kLongerCameraRecordBytes),
                     [fileBytes](int recordBytes) { return fileBytes % recordBytes == 0; });
}

// The distortion model moves a point at (scaled) distance r from its centre
// by factor / 1e8 x r^2 of r, most at the picture's farthest corner. The
// shift is the same at every working size (changeCameraSize keeps it).
bool distortionOfALens(const CameraParam& param) {
  // A record without a height (0) is taken as square.
  const int height = param.ysize > 0 ? param.ysize : param.xsize;
  // All four corners are tried because the distortion centre need not lie in the middle of the
  // picture.
  double farthest = 0.0;
  for (const double x : {0.0, static_cast<double>(param.xsize)}) {
    for (const double y : {0.0, static_cast<double>(height)}) {
      const double dx = (x - param.dist[0]) * param.dist[3];
      const double dy = (y - param.dist[1]) * param.dist[3];
      farthest = std::max(farthest, dx * dx + dy * dy);
    }
  }
  // The sign is dropped, so barrel and pincushion distortion meet the same limit. For 640 x 480
  // with centre (320, 240) and scale 1, the squared distance is 160000: a factor of 20 gives
  // 0.032, and 625 reaches the limit of 1.0.
  const double shift = std::abs(param.dist[2]) / config::kDistortionFactorScale * farthest;
  // Written so that an overflow (inf, or 0 x inf) is refused.
  return shift <= config::kMaxDistortionShift;
}

// CameraFileFault has no value for a file that is too large, so that case is reported as one that
// cannot be opened.
CameraFileFault faultOf(InputFileFault fault) {
  switch (fault) {
    case InputFileFault::kNone: return CameraFileFault::kNone;
    case InputFileFault::kNotARegularFile: return CameraFileFault::kNotARegularFile;
    case InputFileFault::kCannotRead: return CameraFileFault::kCannotRead;
    case InputFileFault::kCannotOpen:
    case InputFileFault::kTooLarge: break;
  }
  return CameraFileFault::kCannotOpen;
}

}  // namespace

// The texts name the limits.
static_assert(kCameraRecordBytes == 136 && config::kMaxWorkingSide == 16384);

const char* describeCameraFileFault(CameraFileFault fault) {
  switch (fault) {
    case CameraFileFault::kNone: return "";
    case CameraFileFault::kCannotOpen: return "cannot be opened";
    case CameraFileFault::kNotARegularFile: return "is not a regular file";
    case CameraFileFault::kCannotRead: return "cannot be read";
    case CameraFileFault::kTooShort: return "is shorter than one 136-byte camera record";
    case CameraFileFault::kLongerRecords:
      return "has the length of a camera file of ARToolKit 5 (longer records with more distortion values)";
    case CameraFileFault::kNotFinite: return "holds a value that is not a finite number";
    case CameraFileFault::kBadImageSize:
      return "gives an image width outside 1 to 16384 pixels or a height outside 0 to 16384";
    case CameraFileFault::kBadFocalLength: return "gives a focal length that is not above 0";
    case CameraFileFault::kSingularMatrix: return "gives a projection matrix that cannot be inverted";
    case CameraFileFault::kZeroScale: return "gives a distortion scale of 0";
    case CameraFileFault::kAbsurdDistortion:
      return "gives a lens distortion beyond any lens's (it moves the picture's far corner by more than its distance "
             "from the distortion centre)";
  }
  return "is not a camera parameter file";
}

// The first fault found is the one reported. Finiteness comes first so that the comparisons and
// the inversion below never see a NaN.
CameraFileFault checkCameraRecord(const CameraParam& param) {
  if (!allFinite(param)) return CameraFileFault::kNotFinite;
  // A height of 0 is harmless: the size change replaces it.
  if (param.xsize < 1 || param.ysize < 0 || param.xsize > config::kMaxWorkingSide ||
      param.ysize > config::kMaxWorkingSide) {
    return CameraFileFault::kBadImageSize;
  }
  if (!(param.mat[0][0] > 0.0) || !(param.mat[1][1] > 0.0)) return CameraFileFault::kBadFocalLength;
  // The pose inverts this block: without an inverse every pose fails.
  if (!blockInvertible(param)) return CameraFileFault::kSingularMatrix;
  // The size change and the lens model divide by the scale.
  if (param.dist[3] == 0.0) return CameraFileFault::kZeroScale;
  // A scale of 0 would make every distance 0 and pass this test, which is why it is refused
  // separately beforehand.
  if (!distortionOfALens(param)) return CameraFileFault::kAbsurdDistortion;
  return CameraFileFault::kNone;
}

namespace {

// The first record's bytes (at least `prefix.size()` of them read) of
// contents `totalSize` bytes long.
CameraFileFault decodeCameraContents(std::span<const std::uint8_t> prefix, std::uint64_t totalSize, CameraParam& out) {
  // The stated size and the bytes actually held are tested separately: the copy below takes a full
  // record from the prefix, however long the contents claim to be.
  if (totalSize < kCameraRecordBytes || prefix.size() < kCameraRecordBytes) return CameraFileFault::kTooShort;
  if (holdsLongerRecords(totalSize)) return CameraFileFault::kLongerRecords;
  Record record;
  std::copy(prefix.begin(), prefix.begin() + kCameraRecordBytes, record.begin());
  const CameraParam param = decode(record);
  const CameraFileFault fault = checkCameraRecord(param);
  if (fault == CameraFileFault::kNone) out = param;
  return fault;
}

}  // namespace

// Reads just one record's worth of bytes but passes on the full file size, which the test for
// longer records needs.
CameraFileFault readCameraFile(const std::string& path, CameraParam& out) {
  const auto file = platform::readInputFilePrefix(path, kCameraRecordBytes);
  if (file.fault != InputFileFault::kNone) return faultOf(file.fault);
  return decodeCameraContents(file.bytes, file.size, out);
}

CameraFileFault readCameraBytes(std::span<const std::uint8_t> bytes, CameraParam& out) {
  return decodeCameraContents(bytes, bytes.size(), out);
}

int loadCameraParam(const std::string& path, CameraParam& out) {
  return readCameraFile(path, out) == CameraFileFault::kNone ? 0 : -1;
}

int saveCameraParam(const std::string& path, const CameraParam& param) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return -1;
  const Record record = encode(param);
  file.write(reinterpret_cast<const char*>(record.data()), kCameraRecordBytes);
  // Closing flushes the buffered bytes, so a write error such as a full disk may show only now;
  // the stream is therefore tested after it.
  file.close();
  return file ? 0 : -1;
}

// From 640 to 1280 wide the scale is 2: a focal length of 800 becomes 1600 and a factor of 20
// becomes 5. The height is stored as given and does not affect the scaling.
CameraParam changeCameraSize(const CameraParam& source, int width, int height) {
  if (source.xsize <= 0 || width <= 0) return source;
  CameraParam result = source;
  result.xsize = width;
  result.ysize = height;
  // Only the width ratio is used, as ARToolKit does.
  const double scale = static_cast<double>(width) / static_cast<double>(source.xsize);
  // The third row stays as it is: it yields the divisor of the projection, and scaling it too
  // would cancel the change.
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 4; ++col) result.mat[row][col] = source.mat[row][col] * scale;
  }
  result.dist[0] = source.dist[0] * scale;
  result.dist[1] = source.dist[1] * scale;
  // The factor multiplies a squared distance, so it shrinks by the square of the scale: 20 * 400^2
  // equals 5 * 800^2.
  result.dist[2] = source.dist[2] / (scale * scale);
  return result;
}

// Entries not set here keep the zeros of CameraParam's initialisers, so there is no skew and no
// translation. The arguments are not checked.
CameraParam makeCamera(int width, int height, double fx, double fy, double cx, double cy, double distortionFactor) {
  CameraParam param;
  param.xsize = width;
  param.ysize = height;
  param.mat[0][0] = fx;
  param.mat[0][2] = cx;
  param.mat[1][1] = fy;
  param.mat[1][2] = cy;
  param.mat[2][2] = 1.0;
  param.dist[0] = cx;
  param.dist[1] = cy;
  param.dist[2] = distortionFactor;
  param.dist[3] = 1.0;
  return param;
}

// With centre (320, 240), scale 1 and factor 20, the point (720, 240) has x = 400 and d = 1 - 2e-7
// * 160000 = 0.968, so it lands at x = 707.2. The scale stays in the result; observedToIdeal
// divides it out.
void idealToObserved(const double dist[4], double ix, double iy, double& ox, double& oy) {
  const double scale = dist[3];
  if (scale == 0.0) {
    ox = ix;
    oy = iy;
    return;
  }
  const double x = (ix - dist[0]) * scale;
  const double y = (iy - dist[1]) * scale;
  if (x == 0.0 && y == 0.0) {
    ox = dist[0];
    oy = dist[1];
    return;
  }
  const double d = 1.0 - (dist[2] / kDistortionFactorScale) * (x * x + y * y);
  ox = x * d + dist[0];
  oy = y * d + dist[1];
}

// Inverts idealToObserved approximately, as the radius has to be solved for iteratively. For x =
// 707.2 in a camera with centre (320, 240), scale 1 and factor 20, the radius starts at 387.2 and
// the first step already gives about 399.96, against the true 400.
void observedToIdeal(const double dist[4], double ox, double oy, double& ix, double& iy) {
  const double scale = dist[3];
  if (scale == 0.0) {
    ix = ox;
    iy = oy;
    return;
  }
  double dx = ox - dist[0];
  double dy = oy - dist[1];
  const double p = dist[2] / kDistortionFactorScale;
  double z2 = dx * dx + dy * dy;
  const double q = std::sqrt(dx * dx + dy * dy);
  double z0 = q;
  // Newton steps on (1 - p z^2) z = q for the undistorted radius z.
  for (int step = 1; step <= kUndistortSteps; ++step) {
    // At the distortion centre the radius is 0 and the rescaling below would divide 0 by 0.
    if (z0 == 0.0) {
      dx = 0.0;
      dy = 0.0;
      break;
    }
    const double slope = 1.0 - 3.0 * p * z2;
    // A flat slope (beyond the model's turning radius) has no Newton step:
    // keep the last estimate.
    if (slope == 0.0) break;
    const double z = z0 - ((1.0 - p * z2) * z0 - q) / slope;
    // Both offsets are multiplied by the same ratio, so the point moves along its ray from the
    // centre and only its radius changes.
    dx = dx * z / z0;
    dy = dy * z / z0;
    // z2 and z0 must describe the same estimate when the next step reads them; after the last step
    // nothing does, so the square root is saved.
    if (step < kUndistortSteps) {
      z2 = dx * dx + dy * dy;
      z0 = std::sqrt(dx * dx + dy * dy);
    }
  }
  ix = dx / scale + dist[0];
  iy = dy / scale + dist[1];
}

}  // namespace markers
