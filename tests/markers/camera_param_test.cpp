/*
 * Checks the reading, writing and rejecting of camera files, the lens distortion model and the
 * rescaling of a camera to another image size. Files are built by a byte writer kept apart from
 * the tested code, put into a per-test directory and read back, so a byte-order error shared by
 * loader and saver would still show. A rejected file must name its fault and leave the caller's
 * camera as it was. The numeric tests compare with reference values or check properties the model
 * has to keep, such as its two directions undoing each other.
 */
#include "markers/camera_param.h"

#include <gtest/gtest.h>
#include "platform/environment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "marker_fixtures.h"

namespace markers {
namespace {

using testing_support::kReferenceTolerance;
using testing_support::sampleCamera;

// The file layout written out by hand: big-endian int32 and IEEE doubles.
std::vector<unsigned char> recordBytes(const CameraParam& param) {
  // The record is 136 bytes: two 4-byte sizes, twelve matrix values row by row from offset 8, and
  // four distortion values from offset 104.
  std::vector<unsigned char> bytes;
  // Emits the lowest count bytes of value, most significant first: for count 4 the shifts are 24,
  // 16, 8 and 0. A negative size goes out in two's complement, so -640 becomes ff ff fd 80.
  const auto put = [&](std::uint64_t value, int count) {
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) bytes.push_back((value >> shift) & 0xff);
  };
  put(static_cast<std::uint32_t>(param.xsize), 4);
  put(static_cast<std::uint32_t>(param.ysize), 4);
  for (const auto& row : param.mat) {
    for (double v : row) put(std::bit_cast<std::uint64_t>(v), 8);
  }
  for (double v : param.dist) put(std::bit_cast<std::uint64_t>(v), 8);
  return bytes;
}

// Compares the doubles bit by bit, which is stricter than ==: 0.0 and -0.0 differ, while a NaN
// matches a NaN with the same bits. The arrays are compared one at a time, so padding in the
// struct can't matter.
void expectSameRecord(const CameraParam& a, const CameraParam& b) {
  EXPECT_EQ(a.xsize, b.xsize);
  EXPECT_EQ(a.ysize, b.ysize);
  EXPECT_EQ(std::memcmp(a.mat, b.mat, sizeof a.mat), 0);
  EXPECT_EQ(std::memcmp(a.dist, b.dist, sizeof a.dist), 0);
}

class CameraFile : public testing::Test {
 protected:
  // The process id and test name keep apart tests that run at the same time in separate processes.
  // The name of a parameterised test contains a slash, which makes two directory levels of it, so
  // create_directories is needed rather than create_directory.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tobrel-camera-" + std::to_string(platform::processId()) + "-" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::vector<unsigned char>& bytes) const {
    const std::string path = (dir_ / "camera.dat").string();
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the path is returned. Binary mode stops the platform from translating bytes that look like
    // newlines. A second call in the same test replaces the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(CameraFile, ReadsTheFirstBigEndianRecord) {
  std::vector<unsigned char> bytes = recordBytes(sampleCamera());
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kCameraRecordBytes));
  // A second record is ignored.
  CameraParam second = sampleCamera();
  second.xsize = 320;
  const auto more = recordBytes(second);
  bytes.insert(bytes.end(), more.begin(), more.end());

  CameraParam loaded;
  ASSERT_EQ(readCameraFile(write(bytes), loaded), CameraFileFault::kNone);
  expectSameRecord(loaded, sampleCamera());
}

TEST_F(CameraFile, SavesWhatLoads) {
  const std::string path = (dir_ / "saved.dat").string();
  ASSERT_EQ(saveCameraParam(path, sampleCamera()), 0);
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, recordBytes(sampleCamera()));
  // 640 = 0x280, most significant byte first.
  EXPECT_EQ((std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4)),
            (std::vector<unsigned char>{0, 0, 2, 0x80}));

  CameraParam loaded;
  ASSERT_EQ(loadCameraParam(path, loaded), 0);
  expectSameRecord(loaded, sampleCamera());
}

TEST_F(CameraFile, SaveFailsForAnUnwritablePath) {
  EXPECT_EQ(saveCameraParam((dir_ / "missing" / "camera.dat").string(), sampleCamera()), -1);
}

// One way to spoil the sample camera's record. The change is made to the values before they are
// encoded, and the length is applied to the encoded bytes afterwards, so a case needs to name only
// the one that matters to it.
struct BadRecord {
  const char* name;
  CameraFileFault fault;
  int bytes = kCameraRecordBytes;  // bytes of the file; -1 for no file at all
  // A plain function pointer, so the lambdas in the table must not capture. The default does
  // nothing, for cases that only vary the length.
  void (*change)(CameraParam&) = [](CameraParam&) {};
};

void PrintTo(const BadRecord& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because CameraFile already derives from
// testing::Test; TestWithParam would bring in a second copy of that base.
class CameraFileRejects : public CameraFile, public testing::WithParamInterface<BadRecord> {};

TEST_P(CameraFileRejects, WithItsReasonLeavingTheDestinationUnchanged) {
  const BadRecord& bad = GetParam();
  CameraParam record = sampleCamera();
  bad.change(record);
  std::vector<unsigned char> bytes = recordBytes(record);
  // Longer files continue with distortion values, as later formats do.
  while (bad.bytes > static_cast<int>(bytes.size())) {
    const auto tail = recordBytes(sampleCamera());
    bytes.insert(bytes.end(), tail.begin() + 104, tail.end());
  }
  bytes.resize(static_cast<std::size_t>(std::max(bad.bytes, 0)));
  const std::string path = bad.bytes < 0 ? (dir_ / "none.dat").string() : write(bytes);

  CameraParam destination = sampleCamera();
  // A width that no case stores, so that a load which wrote into the destination before failing
  // would show in the comparison.
  destination.xsize = 123;
  const CameraParam before = destination;
  EXPECT_EQ(readCameraFile(path, destination), bad.fault);
  EXPECT_EQ(loadCameraParam(path, destination), -1);
  expectSameRecord(destination, before);
  EXPECT_NE(std::string(describeCameraFileFault(bad.fault)), "");
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Some cases also fix the order of the loader's checks. ZeroFocalLength makes the matrix singular
// too, yet the focal length must be the reported fault, and an infinite distortion factor must
// count as not finite rather than absurd. A height of 0 is not listed, since such files are
// accepted further down. Width 16385 is one above the largest allowed, and a distortion factor of
// 600 is refused while RealRecordsLoadAsStored loads 500.
INSTANTIATE_TEST_SUITE_P(Cases, CameraFileRejects,
                         testing::Values(BadRecord{"Missing", CameraFileFault::kCannotOpen, -1},
                                         BadRecord{"Empty", CameraFileFault::kTooShort, 0},
                                         BadRecord{"OneByteShort", CameraFileFault::kTooShort, kCameraRecordBytes - 1},
                                         BadRecord{"HalfRecord", CameraFileFault::kTooShort, 68},
                                         // Records of later versions: 5, 6 and 9 distortion values,
                                         // one or two of them.
                                         BadRecord{"FiveDistortionValues", CameraFileFault::kLongerRecords, 144},
                                         BadRecord{"SixDistortionValues", CameraFileFault::kLongerRecords, 152},
                                         BadRecord{"NineDistortionValues", CameraFileFault::kLongerRecords, 176},
                                         BadRecord{"TwoRecordsOfNineValues", CameraFileFault::kLongerRecords, 352},
                                         BadRecord{"ZeroWidth", CameraFileFault::kBadImageSize, kCameraRecordBytes,
                                                   [](CameraParam& p) { p.xsize = 0; }},
                                         BadRecord{"NegativeWidth", CameraFileFault::kBadImageSize, kCameraRecordBytes,
                                                   [](CameraParam& p) { p.xsize = -640; }},
                                         BadRecord{"NegativeHeight", CameraFileFault::kBadImageSize, kCameraRecordBytes,
                                                   [](CameraParam& p) { p.ysize = -480; }},
                                         BadRecord{"HugeHeight", CameraFileFault::kBadImageSize, kCameraRecordBytes,
                                                   [](CameraParam& p) { p.ysize = std::numeric_limits<int>::max(); }},
                                         BadRecord{"WidthAbove16384", CameraFileFault::kBadImageSize,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.xsize = 16385; }},
                                         BadRecord{"NaNInTheMatrix", CameraFileFault::kNotFinite, kCameraRecordBytes,
                                                   [](CameraParam& p) { p.mat[2][3] = kNaN; }},
                                         BadRecord{"InfiniteDistortionFactor", CameraFileFault::kNotFinite,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.dist[2] = kInfinity; }},
                                         BadRecord{"ZeroFocalLength", CameraFileFault::kBadFocalLength,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.mat[0][0] = 0.0; }},
                                         BadRecord{"NegativeFocalLength", CameraFileFault::kBadFocalLength,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.mat[1][1] = -726.0; }},
                                         BadRecord{"NoThirdRow", CameraFileFault::kSingularMatrix, kCameraRecordBytes,
                                                   [](CameraParam& p) { p.mat[2][2] = 0.0; }},
                                         BadRecord{"ZeroScale", CameraFileFault::kZeroScale, kCameraRecordBytes,
                                                   [](CameraParam& p) { p.dist[3] = 0.0; }},
                                         // Factors no lens gives: the corners and poses overflow.
                                         // Its far corner (0,0) moved by 1.06 of its distance.
                                         BadRecord{"DistortionFactor600", CameraFileFault::kAbsurdDistortion,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.dist[2] = 600.0; }},
                                         BadRecord{"DistortionFactor1e20", CameraFileFault::kAbsurdDistortion,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.dist[2] = 1e20; }},
                                         BadRecord{"DistortionFactorMinus1e50", CameraFileFault::kAbsurdDistortion,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.dist[2] = -1e50; }},
                                         BadRecord{"DistortionFactor1e300", CameraFileFault::kAbsurdDistortion,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.dist[2] = 1e300; }},
                                         BadRecord{"DistortionScale1e200", CameraFileFault::kAbsurdDistortion,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.dist[3] = 1e200; }},
                                         BadRecord{"DistortionCentreFarAway", CameraFileFault::kAbsurdDistortion,
                                                   kCameraRecordBytes, [](CameraParam& p) { p.dist[0] = 1e200; }}),
                         [](const testing::TestParamInfo<BadRecord>& info) { return std::string(info.param.name); });

// Files ARToolKit reads although they are not exactly whole records: it
// reads the first 136 bytes and ignores the rest, and its size change never
// looks at the stored height.
struct ReadableFile {
  const char* name;
  int trailingBytes;  // after the first record
  int storedHeight;
};

void PrintTo(const ReadableFile& c, std::ostream* os) { *os << c.name; }

class CameraFileReadAsARToolKitReadsIt : public CameraFile, public testing::WithParamInterface<ReadableFile> {};

TEST_P(CameraFileReadAsARToolKitReadsIt, GivingTheFirstRecordAndTheWorkingHeight) {
  const ReadableFile& c = GetParam();
  CameraParam stored = sampleCamera();
  stored.ysize = c.storedHeight;
  std::vector<unsigned char> bytes = recordBytes(stored);
  // What follows is text, as an editor's newline or a note would be.
  for (int i = 0; i < c.trailingBytes; ++i) bytes.push_back(static_cast<unsigned char>(i % 64 == 0 ? '\n' : 'x'));

  CameraParam loaded;
  ASSERT_EQ(readCameraFile(write(bytes), loaded), CameraFileFault::kNone);
  expectSameRecord(loaded, stored);
  // The working camera is the sample's, whatever height the file stored.
  expectSameRecord(changeCameraSize(loaded, 320, 240), changeCameraSize(sampleCamera(), 320, 240));
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraFileReadAsARToolKitReadsIt,
                         testing::Values(ReadableFile{"TrailingNewline", 1, 480},
                                         ReadableFile{"AlmostASecondRecord", kCameraRecordBytes - 1, 480},
                                         ReadableFile{"SecondRecordAndANote", kCameraRecordBytes + 20, 480},
                                         ReadableFile{"ZeroHeight", 0, 0}, ReadableFile{"ZeroHeightAndNewline", 1, 0}),
                         [](const testing::TestParamInfo<ReadableFile>& info) { return std::string(info.param.name); });

TEST_F(CameraFile, RandomRecordsAreRefused) {
  // The C++ standard fixes this engine's sequence for a given seed, so the run is the same
  // everywhere. Nearly all such records fail on size alone: a random 32-bit width lies within 1 to
  // 16384 with a chance of 1 in 262144.
  std::mt19937 random(136);
  for (int i = 0; i < 1000; ++i) {
    std::vector<unsigned char> bytes(kCameraRecordBytes);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    CameraParam destination;
    EXPECT_NE(readCameraFile(write(bytes), destination), CameraFileFault::kNone) << "record " << i;
  }
}

TEST_F(CameraFile, RealRecordsLoadAsStored) {
  // Skew, a negative distortion factor and a scale below 1 are all real.
  CameraParam record = sampleCamera();
  record.mat[0][1] = 0.25;
  record.dist[2] = -12.5;
  record.dist[3] = 0.98;
  CameraParam loaded;
  ASSERT_EQ(readCameraFile(write(recordBytes(record)), loaded), CameraFileFault::kNone);
  expectSameRecord(loaded, record);
  // Far stronger than any lens: the far corner moved by 0.89 of its distance.
  record.dist[2] = 500.0;
  ASSERT_EQ(readCameraFile(write(recordBytes(record)), loaded), CameraFileFault::kNone);
  const std::string bundled = std::string(TOBREL_DATA_DIR_FOR_TESTS) + "/camera_640x480.dat";
  ASSERT_EQ(readCameraFile(bundled, loaded), CameraFileFault::kNone);
  EXPECT_EQ(loaded.xsize, 640);
}

struct DistortionCase {
  const char* name;
  bool toObserved;  // ideal -> observed, else observed -> ideal
  double in[2];
  double expected[2];
};

void PrintTo(const DistortionCase& c, std::ostream* os) { *os << c.name; }

class Distortion : public testing::TestWithParam<DistortionCase> {};

TEST_P(Distortion, MatchesReferenceValues) {
  const DistortionCase& c = GetParam();
  const CameraParam camera = sampleCamera();
  double x = 0, y = 0;
  if (c.toObserved) {
    idealToObserved(camera.dist, c.in[0], c.in[1], x, y);
  } else {
    observedToIdeal(camera.dist, c.in[0], c.in[1], x, y);
  }
  EXPECT_NEAR(x, c.expected[0], kReferenceTolerance);
  EXPECT_NEAR(y, c.expected[1], kReferenceTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Reference, Distortion,
    testing::Values(DistortionCase{"OriginToObserved", true, {0, 0}, {10.748687524466, 8.8925562408063}},
                    DistortionCase{"OriginToIdeal", false, {0, 0}, {-12.386887516977, -10.247864554861}},
                    DistortionCase{"PointToObserved", true, {100.25, 400.75}, {101.41410123842, 400.01793633460}},
                    DistortionCase{"PointToIdeal", false, {100.25, 400.75}, {99.035094959878, 401.51401244791}},
                    DistortionCase{"CentreToObserved", true, {318.5, 263.5}, {318.5, 263.5}},
                    DistortionCase{"CentreToIdeal", false, {318.5, 263.5}, {318.5, 263.5}}),
    [](const testing::TestParamInfo<DistortionCase>& info) { return std::string(info.param.name); });

// Both directions of the model give back (x, y) exactly.
void expectPointKept(const double dist[4], double x, double y) {
  double outX = 0, outY = 0;
  idealToObserved(dist, x, y, outX, outY);
  EXPECT_EQ(outX, x);
  EXPECT_EQ(outY, y);
  observedToIdeal(dist, x, y, outX, outY);
  EXPECT_EQ(outX, x);
  EXPECT_EQ(outY, y);
}

TEST(DistortionModel, KeepsTheCentreExactly) { expectPointKept(sampleCamera().dist, 318.5, 263.5); }

TEST(DistortionModel, DirectionsAreInversesToNewtonAccuracy) {
  const CameraParam camera = sampleCamera();
  for (const auto& point : {std::pair{0.0, 0.0}, std::pair{639.0, 479.0}, std::pair{320.0, 10.0}}) {
    double ix = 0, iy = 0, ox = 0, oy = 0;
    // observedToIdeal, which iterates, runs first, and idealToObserved takes its result back. The
    // tolerance of 1e-12 is about nine steps of a double near 639, so the iteration must have
    // converged fully. The EXPECT_NE rules out a pass by two functions that merely return their
    // input.
    observedToIdeal(camera.dist, point.first, point.second, ix, iy);
    idealToObserved(camera.dist, ix, iy, ox, oy);
    EXPECT_NEAR(ox, point.first, 1e-12);
    EXPECT_NEAR(oy, point.second, 1e-12);
    EXPECT_NE(ix, point.first);  // the model does move corner points
  }
}

TEST(DistortionModel, ZeroScaleLeavesPointsInPlace) {
  CameraParam camera = sampleCamera();
  // readCameraFile refuses a zero scale, but these functions take the bare dist array and can
  // still be given one; both must then return the point unchanged.
  camera.dist[3] = 0.0;
  expectPointKept(camera.dist, 12.5, 40.0);
}

TEST(DistortionModel, FlatNewtonSlopeStopsTheIteration) {
  // At radius 1 with p = 1/3 the Newton slope 1 - 3 p z^2 is exactly 0.
  const double dist[4] = {0.0, 0.0, 100000000.0 / 3.0, 1.0};
  // Makes sure that the rounded values really give a slope of exactly 0; with a slope merely close
  // to 0, the test would miss the division it is about.
  ASSERT_EQ(1.0 - 3.0 * (dist[2] / 100000000.0) * 1.0, 0.0);
  double x = 0, y = 0;
  observedToIdeal(dist, 1.0, 0.0, x, y);
  EXPECT_TRUE(std::isfinite(x));
  EXPECT_TRUE(std::isfinite(y));
}

struct SizeChangeCase {
  int width, height;
  double mat[3][4];
  double dist[4];
};

void PrintTo(const SizeChangeCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class CameraSizeChange : public testing::TestWithParam<SizeChangeCase> {};

TEST_P(CameraSizeChange, MatchesReferenceValues) {
  const SizeChangeCase& c = GetParam();
  const CameraParam changed = changeCameraSize(sampleCamera(), c.width, c.height);
  EXPECT_EQ(changed.xsize, c.width);
  EXPECT_EQ(changed.ysize, c.height);
  for (int r = 0; r < 3; ++r) {
    for (int col = 0; col < 4; ++col) EXPECT_NEAR(changed.mat[r][col], c.mat[r][col], kReferenceTolerance) << r << col;
  }
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(changed.dist[i], c.dist[i], kReferenceTolerance) << i;
}

// The expected values follow from the width ratio. For 320 / 640 = 0.5 the focal lengths and
// centres halve (318.5 to 159.25), while the distortion factor is divided by the ratio squared,
// 26.2 / 0.25 = 104.8, because it multiplies a squared pixel distance. For 1.25 it is 26.2 /
// 1.5625 = 16.768. The scale in the last place has no unit and stays.
INSTANTIATE_TEST_SUITE_P(
    Reference, CameraSizeChange,
    testing::Values(SizeChangeCase{320,
                                   240,
                                   {{350.47573514961, 0, 158.25, 0}, {0, 363.04709082677, 120.75, 0}, {0, 0, 1, 0}},
                                   {159.25, 131.75, 104.8, 1.0127565206658486}},
                    // Only the width ratio (1.25) counts; the height ratio would be 1.25 too.
                    SizeChangeCase{800,
                                   600,
                                   {{876.18933787403, 0, 395.625, 0}, {0, 907.61772706692, 301.875, 0}, {0, 0, 1, 0}},
                                   {398.125, 329.375, 16.768, 1.0127565206658486}},
                    // A height ratio different from the width ratio is ignored.
                    SizeChangeCase{320,
                                   480,
                                   {{350.47573514961, 0, 158.25, 0}, {0, 363.04709082677, 120.75, 0}, {0, 0, 1, 0}},
                                   {159.25, 131.75, 104.8, 1.0127565206658486}}));

TEST(CameraSizeChangeGuard, UnusableSourceOrWidthReturnsTheSource) {
  // The ratio divides by the source width, and a new width of 0 would make the ratio 0 and the
  // distortion factor infinite. In both cases the source comes back whole, including its size, so
  // the second call returns a width of 640 and not 0.
  CameraParam zeroWidth = sampleCamera();
  zeroWidth.xsize = 0;
  expectSameRecord(changeCameraSize(zeroWidth, 320, 240), zeroWidth);
  expectSameRecord(changeCameraSize(sampleCamera(), 0, 240), sampleCamera());
}

TEST(MakeCamera, BuildsAPinholeWithCentredDistortion) {
  const CameraParam camera = makeCamera(320, 240, 400, 410, 160.5, 119.5, 0.0);
  EXPECT_EQ(camera.xsize, 320);
  EXPECT_EQ(camera.ysize, 240);
  const double mat[3][4] = {{400, 0, 160.5, 0}, {0, 410, 119.5, 0}, {0, 0, 1, 0}};
  EXPECT_EQ(std::memcmp(camera.mat, mat, sizeof mat), 0);
  const double dist[4] = {160.5, 119.5, 0.0, 1.0};
  EXPECT_EQ(std::memcmp(camera.dist, dist, sizeof dist), 0);
  double x = 0, y = 0;
  // These coordinates and the centre are exact binary fractions, so subtracting and adding the
  // centre loses nothing and the result can be compared exactly.
  idealToObserved(camera.dist, 3.25, 7.5, x, y);
  EXPECT_EQ(x, 3.25);
  EXPECT_EQ(y, 7.5);
}

}  // namespace
}  // namespace markers
