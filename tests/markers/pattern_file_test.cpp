/*
 * Tests the way from a pattern file to a slot in the table of loaded patterns. The reading tests
 * write number texts into a scratch folder and read them back as raw values, as a centred template
 * or through the table; a complete file holds 3072 numbers, four orientations of three planes of
 * 256 cells. Bad files must fail and leave the table as it was. The last tests turn a grid into
 * its four orientations, save it and compare what is read back.
 */
#include "markers/pattern_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>

#include "marker_fixtures.h"
#include "tests/support/fifo.h"

namespace markers {
namespace {

using testing_support::kReferenceTolerance;
using testing_support::quadrantPatternText;
using testing_support::ScratchDir;

std::string repeatValue(int count, const std::string& value) {
  std::string text;
  for (int i = 0; i < count; ++i) text += value + " ";
  return text;
}

TEST(PatternTemplate, QuadrantPatternGivesTheReferenceMeanAndNorms) {
  ScratchDir dir;
  PatternTemplate pattern;
  ASSERT_TRUE(readPatternFile(dir.write("quadrant.patt", quadrantPatternText()), pattern));
  for (int h = 0; h < 4; ++h) {
    SCOPED_TRACE(h);
    // Cells count as 255 minus their value. 192 of the 768 elements are then 255, so the mean is
    // 48960 / 768, cut to 63, and the centred squares sum to 192 * 192 * 192 + 576 * 63 * 63 =
    // 9364032. The grey norm covers 256 cells with the same two values, hence the root of a third
    // of that sum.
    EXPECT_NEAR(pattern.colourNorm[h], 3060.0705874211, 3060.0 * kReferenceTolerance);
    EXPECT_EQ(pattern.colourNorm[h], std::sqrt(9364032.0));
    EXPECT_NEAR(pattern.greyLevelNorm[h], 1766.7325773869, 1766.0 * kReferenceTolerance);
    // Mean 63: a black cell (value 0) becomes 255 - 63, a white one -63.
    int black = 0;
    for (int v : pattern.colour[h]) {
      ASSERT_TRUE(v == 192 || v == -63) << v;
      black += v == 192;
    }
    EXPECT_EQ(black, 192);
  }
  // Orientation 0 holds the black quadrant at rows and columns below 8.
  EXPECT_EQ(pattern.colour[0][(0 * 16 + 0) * 3], 192);
  EXPECT_EQ(pattern.colour[0][(8 * 16 + 8) * 3], -63);
  // Orientation 1 is orientation 0 turned: rows 8..15, columns 0..7.
  EXPECT_EQ(pattern.colour[1][(15 * 16 + 0) * 3 + 2], 192);
  // Turning takes cell (r, c) from (c, 15 - r): (15, 0) comes from the black (0, 0), and (0, 0)
  // from the white (0, 15).
  EXPECT_EQ(pattern.colour[1][(0 * 16 + 0) * 3 + 2], -63);
}

TEST(PatternTemplate, UniformPatternUsesTheZeroNormStandIn) {
  ScratchDir dir;
  PatternTemplate pattern;
  // Equal values leave nothing once the mean is taken off, so the true norm would be 0 and the
  // small constant is stored in its place.
  ASSERT_TRUE(readPatternFile(dir.write("grey.patt", repeatValue(3072, "128")), pattern));
  for (int h = 0; h < 4; ++h) {
    EXPECT_EQ(pattern.colourNorm[h], 0.0000001);
    EXPECT_EQ(pattern.greyLevelNorm[h], 0.0000001);
  }
}

struct BadFile {
  const char* name;
  std::string text;
  PatternFileFault fault;
};

// GoogleTest finds this by argument type and prints the case name; otherwise it would dump the
// object's bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class PatternFileFailure : public testing::TestWithParam<BadFile> {};

TEST_P(PatternFileFailure, FailsWithItsReasonWithoutTakingASlot) {
  ScratchDir dir;
  const std::string path = dir.write("bad.patt", GetParam().text);
  PatternValues values;
  // Starts as kNone so that the comparison shows the reader set the reason.
  PatternFileFault fault = PatternFileFault::kNone;
  EXPECT_FALSE(readPatternFileValues(path, values, &fault));
  EXPECT_EQ(fault, GetParam().fault);
  PatternTemplate pattern;
  EXPECT_FALSE(readPatternFile(path, pattern));
  PatternTable table;
  EXPECT_EQ(table.load(path), -1);
  EXPECT_EQ(table.count(), 0);
  EXPECT_FALSE(table.inUse(0));
  // The slot is still the first free one.
  EXPECT_EQ(table.load(dir.write("good.patt", quadrantPatternText())), 0);
}

// A sign followed by a space is not a number, but a sign as the last byte counts as a value cut
// short. The bound is 10000 either way, so 10001 and -10001 are the first integers outside it. The
// twenty-digit value must be refused as out of range although no 64-bit integer can hold it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternFileFailure,
    testing::Values(
        BadFile{"Empty", "", PatternFileFault::kTooFewValues},
        BadFile{"OneValueShort", repeatValue(3071, "7"), PatternFileFault::kTooFewValues},
        BadFile{"NonNumericToken", repeatValue(100, "7") + "x " + repeatValue(3000, "7"),
                PatternFileFault::kNotANumber},
        BadFile{"SignWithoutDigits", repeatValue(10, "7") + "- " + repeatValue(3062, "7"),
                PatternFileFault::kNotANumber},
        BadFile{"SignAtTheEnd", repeatValue(3071, "7") + "+", PatternFileFault::kTooFewValues},
        BadFile{"ValueBeyondTheBound", repeatValue(3071, "7") + "10001", PatternFileFault::kOutOfRange},
        BadFile{"NegativeBeyondTheBound", "-10001 " + repeatValue(3071, "7"), PatternFileFault::kOutOfRange},
        BadFile{"HugeValue", "99999999999999999999 " + repeatValue(3071, "7"), PatternFileFault::kOutOfRange},
        // Every value fine, but not within the part of the file that is read.
        BadFile{"ValuesBeyondTheFirst64KiB", std::string(64 * 1024, ' ') + repeatValue(3072, "7"),
                PatternFileFault::kValuesTooFarIn}),
    [](const auto& info) { return info.param.name; });

TEST(PatternFile, ARunOfDigitsStopsAtTheBound) {
  // 60,000 digits: refused at the sixth significant one, however long the run.
  ScratchDir dir;
  PatternValues values;
  PatternFileFault fault = PatternFileFault::kNone;
  // The fifth digit makes 10000, still allowed, and the sixth 100000. With 60,001 bytes the file
  // stays within the 64 KiB that are read, so the range is what refuses it.
  EXPECT_FALSE(readPatternFileValues(dir.write("digits.patt", "1" + std::string(60000, '0')), values, &fault));
  EXPECT_EQ(fault, PatternFileFault::kOutOfRange);
  // Leading zeros are no digits of the value, as for "%d".
  ASSERT_TRUE(readPatternFileValues(dir.write("zeros.patt", std::string(30000, '0') + "255 " + repeatValue(3071, "7")),
                                    values, &fault));
  EXPECT_EQ(values[0][0], 255);
}

TEST(PatternFile, ValuesBeyond255LoadAsARToolKitReadsThem) {
  // Orientation 0, plane 0: 300, -50, 10000, -10000, then 255s; every other
  // orientation is plain 255.
  ScratchDir dir;
  const std::string text = "300 -50 10000 -10000 " + repeatValue(768 - 4, "255") + repeatValue(3 * 768, "255");
  const std::string path = dir.write("wide.patt", text);
  PatternTemplate pattern;
  ASSERT_TRUE(readPatternFile(path, pattern));
  // t = 255 - value: -45, 305, -9745, 10255, then 0s; mean 770 div 768 = 1.
  const int expected[4] = {-45 - 1, 305 - 1, -9745 - 1, 10255 - 1};
  // Elements are stored cell by cell with three planes each, so plane 0 of a column is at column *
  // 3. Element 1 is plane 1 of the first cell: its 255 gives 0, and less the mean -1.
  for (int column = 0; column < 4; ++column) EXPECT_EQ(pattern.colour[0][column * 3], expected[column]) << column;
  EXPECT_EQ(pattern.colour[0][1], -1);
  long long squares = 0;
  for (const int v : pattern.colour[0]) squares += static_cast<long long>(v) * v;
  EXPECT_EQ(pattern.colourNorm[0], std::sqrt(static_cast<double>(squares)));

  // As a picture the values are clamped to what a byte shows.
  std::array<PatternGrid, config::kOrientations> grids{};
  ASSERT_TRUE(readPatternGrids(path, grids));
  EXPECT_EQ(grids[0][0], 255);
  EXPECT_EQ(grids[0][3], 0);
  EXPECT_EQ(grids[0][6], 255);
  EXPECT_EQ(grids[0][9], 0);
  PatternTable table;
  EXPECT_EQ(table.load(path), 0);
}

TEST(PatternFile, AFifoOrAFolderIsRefusedWithoutBlocking) {
  TOBREL_NEEDS_FIFOS();
  ScratchDir dir;
  tobrel::test::Fifo fifo(dir.file("pipe.patt"));
  ASSERT_TRUE(fifo.made());
  // Opening a pipe for reading can wait until a writer appears, so a reader that opened it plainly
  // would hang the test instead of failing it. The empty name joins to the scratch folder itself.
  for (const std::string& path : {fifo.path(), dir.file("")}) {
    PatternValues values;
    PatternFileFault fault = PatternFileFault::kNone;
    EXPECT_FALSE(readPatternFileValues(path, values, &fault)) << path;
    EXPECT_EQ(fault, PatternFileFault::kNotARegularFile) << path;
  }
  PatternTable table;
  EXPECT_EQ(table.load(fifo.path()), -1);
}

#ifndef _WIN32
// The iteration holds a descriptor of its own, which is counted too. It is in both counts, so
// comparing them still works.
int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}
#endif

TEST(PatternFile, FailedReadsCloseTheirFiles) {
  ScratchDir dir;
  const std::string shortFile = dir.write("short.patt", repeatValue(100, "1"));
  const std::string badValue = dir.write("bad.patt", repeatValue(10, "1") + "300");
  PatternTable table;
#ifndef _WIN32
  const int before = openDescriptors();
#endif
  for (int i = 0; i < 200; ++i) {
    // The files hold 100 and 11 values, short of 3072, so each load fails after opening its file.
    // Two hundred rounds make a leak show clearly in the count.
    ASSERT_EQ(table.load(i % 2 ? shortFile : badValue), -1);
  }
#ifdef _WIN32
  // Windows refuses to delete a file while it is open.
  EXPECT_TRUE(std::filesystem::remove(shortFile)) << "still open";
  EXPECT_TRUE(std::filesystem::remove(badValue)) << "still open";
#else
  EXPECT_EQ(openDescriptors(), before);
#endif
}

TEST(PatternFile, MissingFileFails) {
  PatternTable table;
  EXPECT_EQ(table.load("/nonexistent/tobrel/none.patt"), -1);
  EXPECT_EQ(table.count(), 0);
}

TEST(PatternFile, ValuesAfterThe3072ndAndSignedZeroAreAccepted) {
  ScratchDir dir;
  PatternTemplate pattern;
  // Two signed zeros and 3070 values make exactly 3072, so the reader must stop before "junk",
  // which it would refuse as a value.
  EXPECT_TRUE(readPatternFile(dir.write("long.patt", "+0 -0 " + repeatValue(3070, "255") + "junk 999"), pattern));
  EXPECT_TRUE(readPatternFile(dir.write("tight.patt", "0\t0\n" + repeatValue(3070, "255")), pattern));
}

TEST(PatternFile, WhatFollowsThe3072ndValueIsIgnoredHoweverLong) {
  // A pattern with a megabyte of anything after it, as a file a tool
  // appended to would be.
  ScratchDir dir;
  PatternTemplate plain, appended;
  ASSERT_TRUE(readPatternFile(dir.write("plain.patt", quadrantPatternText()), plain));
  std::string tail(1 << 20, '\0');
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i * 7919 % 251);
  ASSERT_TRUE(readPatternFile(dir.write("appended.patt", quadrantPatternText() + "\n" + tail), appended));
  EXPECT_EQ(appended.colour, plain.colour);
  EXPECT_EQ(appended.colourNorm, plain.colourNorm);
}

TEST(PatternFile, ALastValueThatMayGoOnBeyondTheReadPartIsRefused) {
  // The 3072nd value's last digit is the last byte read: whether the value
  // ends there depends on the next byte.
  constexpr std::size_t kReadBytes = 64 * 1024;
  // The values take 3071 * 2 + 1 = 6143 bytes, so 59,393 spaces in front put the last digit at
  // byte 65,536.
  const std::string values = repeatValue(3071, "7") + "7";
  const std::string text = std::string(kReadBytes - values.size(), ' ') + values;
  ASSERT_EQ(text.size(), kReadBytes);
  ScratchDir dir;
  PatternValues read;
  PatternFileFault fault = PatternFileFault::kNone;
  EXPECT_TRUE(readPatternFileValues(dir.write("ends.patt", text), read, &fault));
  EXPECT_TRUE(readPatternFileValues(dir.write("space.patt", text + " 9"), read, &fault));
  EXPECT_EQ(read[3][767], 7);
  // The added digit makes the last value 75, and taking it for 7 would be silently wrong. End of
  // file or a space, as in the two cases above, proves the value complete.
  EXPECT_FALSE(readPatternFileValues(dir.write("digit.patt", text + "5"), read, &fault));
  EXPECT_EQ(fault, PatternFileFault::kValuesTooFarIn);
}

TEST(PatternTable, LowestFreeSlotFirstAndFreeing) {
  ScratchDir dir;
  const std::string path = dir.write("quadrant.patt", quadrantPatternText());
  PatternTable table;
  EXPECT_EQ(table.load(path), 0);
  EXPECT_EQ(table.load(path), 1);
  EXPECT_EQ(table.load(path), 2);
  EXPECT_EQ(table.free(0), 1);
  EXPECT_EQ(table.free(0), -1);  // already free
  EXPECT_EQ(table.count(), 2);
  EXPECT_EQ(table.load(path), 0);
  EXPECT_EQ(table.free(1), 1);
  EXPECT_EQ(table.load(path), 1);
  EXPECT_EQ(table.count(), 3);
}

TEST(PatternTable, FiftySlotsThenFull) {
  ScratchDir dir;
  const std::string path = dir.write("quadrant.patt", quadrantPatternText());
  PatternTable table;
  // The same path gets a new slot at each load, so one file is enough to fill the table.
  for (int slot = 0; slot < 50; ++slot) ASSERT_EQ(table.load(path), slot);
  EXPECT_EQ(table.load(path), -1);
  EXPECT_EQ(table.count(), 50);
  EXPECT_EQ(table.free(49), 1);
  EXPECT_EQ(table.load(path), 49);
}

TEST(PatternTable, SlotNumbersOutsideTheTableAreRefused) {
  PatternTable table;
  // 50 is the first number past the last slot, 49. The huge ones would reach far outside the table
  // if used as an index unchecked.
  for (int slot : {-1, 50, 1 << 30, -(1 << 30)}) {
    EXPECT_EQ(table.free(slot), -1) << slot;
    EXPECT_FALSE(table.inUse(slot));
  }
  EXPECT_EQ(table.count(), 0);
}

TEST(PatternOrientations, EachOrientationIsThePreviousTurned) {
  std::uint8_t grid[256];
  // 256 different values make every cell recognisable, so a wrong turn cannot go unnoticed. Cell
  // (0, 0) of orientation 1 is grid[15], that of orientation 2 grid[255].
  for (int i = 0; i < 256; ++i) grid[i] = static_cast<std::uint8_t>(i);
  std::array<PatternGrid, 4> turned;
  ASSERT_TRUE(makeOrientations(grid, 1, turned));
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(turned[0][(r * 16 + c) * 3 + k], grid[r * 16 + c]);
        for (int h = 1; h < 4; ++h) {
          ASSERT_EQ(turned[h][(r * 16 + c) * 3 + k], turned[h - 1][(c * 16 + 15 - r) * 3 + k]);
        }
      }
    }
  }
  // Orientation 2 is the grid upside down.
  EXPECT_EQ(turned[2][0], grid[255]);
}

TEST(PatternOrientations, ColourChannelsStaySeparateAndOtherCountsAreRefused) {
  std::uint8_t rgb[768];
  for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 10 : i % 3 == 1 ? 20 : 30);
  std::array<PatternGrid, 4> turned;
  ASSERT_TRUE(makeOrientations(rgb, 3, turned));
  for (const auto& grid : turned) {
    for (int cell = 0; cell < 256; ++cell) {
      EXPECT_EQ(grid[cell * 3 + 0], 10);
      EXPECT_EQ(grid[cell * 3 + 2], 30);
    }
  }
  EXPECT_FALSE(makeOrientations(rgb, 2, turned));
  EXPECT_FALSE(makeOrientations(nullptr, 1, turned));
}

TEST(PatternSave, WrittenFileReadsBackAsTheSameTemplate) {
  ScratchDir dir;
  std::uint8_t rgb[768];
  for (int i = 0; i < 768; ++i) rgb[i] = static_cast<std::uint8_t>((i * 37) % 256);
  std::array<PatternGrid, 4> turned;
  ASSERT_TRUE(makeOrientations(rgb, 3, turned));
  const std::string path = dir.file("saved.patt");
  ASSERT_TRUE(savePattern(path, turned));

  PatternTemplate loaded;
  ASSERT_TRUE(readPatternFile(path, loaded));
  PatternTemplate expected;
  // The expected template is built straight from the grids, without a file. A mismatch therefore
  // points to saving or reading, such as a mix-up of the file's planes with the grid's interleaved
  // channels.
  for (int h = 0; h < 4; ++h) {
    int values[768];
    for (int i = 0; i < 768; ++i) values[i] = turned[h][i];
    buildTemplate(values, h, expected);
  }
  EXPECT_EQ(loaded.colour, expected.colour);
  EXPECT_EQ(loaded.colourNorm, expected.colourNorm);
  EXPECT_EQ(loaded.greyLevel, expected.greyLevel);

  // The quadrant pattern saved this way is byte for byte the hand-written
  // layout's template.
  std::uint8_t quadrant[256];
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) quadrant[r * 16 + c] = r < 8 && c < 8 ? 0 : 255;
  }
  ASSERT_TRUE(makeOrientations(quadrant, 1, turned));
  // Saving to the same path must replace the old contents: the reader stops after 3072 values, so
  // appended ones would go unread and the old pattern would come back.
  ASSERT_TRUE(savePattern(path, turned));
  PatternTemplate fromSave, fromText;
  ASSERT_TRUE(readPatternFile(path, fromSave));
  ASSERT_TRUE(readPatternFile(dir.write("quadrant.patt", quadrantPatternText()), fromText));
  EXPECT_EQ(fromSave.colour, fromText.colour);
}

TEST(PatternSave, UnwritablePathFails) {
  std::array<PatternGrid, 4> turned{};
  EXPECT_FALSE(savePattern("/nonexistent/tobrel/out.patt", turned));
}

}  // namespace
}  // namespace markers
