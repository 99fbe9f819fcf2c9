// Board files: what each kind of text loads as, the faults refused with
// their line, and loading through the tracker (pattern paths, shared and
// freed pattern slots).
#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "markers/board_file.h"
#include "markers/tracker.h"
#include "platform/path_text.h"
#include "tests/markers/board_fixtures.h"

namespace markers {
namespace {

using namespace testing_support;

// One entry's six lines with the given width, centre and rows.
std::string entryText(const std::string& pattern, const std::string& width = "80.0",
                      const std::string& centre = "0.0 0.0",
                      const std::vector<std::string>& rows = {"1.0 0.0 0.0 0.0", "0.0 1.0 0.0 0.0",
                                                              "0.0 0.0 1.0 0.0"}) {
  // Nothing here checks the numbers or the count of rows, so a case can pass a row with three or
  // five numbers. The default rows are the identity with no translation.
  std::string text = pattern + "\n" + width + "\n" + centre + "\n";
  for (const auto& row : rows) text += row + "\n";
  return text;
}

// Give it text with plain newlines only: an existing CR LF would come out as CR CR LF.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Must stay above kTextCases, which copies it during static initialisation; within one source
// file, objects are initialised in the order they are written.
const std::string kSampleStyle =
    "# two markers\n2\n\n# entry 0\n" + entryText("patt.a") + "\n# entry 1\n" + entryText("patt.b") + "\n";

// For a case that expects a fault, entries and width0 are not looked at and keep their defaults.
struct TextCase {
  const char* name;
  std::string text;
  BoardFileFault fault;
  int entries = 0;       // when it loads
  double width0 = 80.0;  // entry 0's width when it loads
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name; without it the
// parameter would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

const TextCase kTextCases[] = {
    {"SampleStyle", kSampleStyle, BoardFileFault::kNone, 2},
    {"CrLfWithEmptyLines", withCrLf(kSampleStyle), BoardFileFault::kNone, 2},
    {"CrLfNoEmptyLines", withCrLf("2\n" + entryText("patt.a") + entryText("patt.b")), BoardFileFault::kNone, 2},
    {"IndentedComment", "2\n" + entryText("patt.a") + "  # entry 1\n" + entryText("patt.b"), BoardFileFault::kNone, 2},
    {"LineOfOneSpace", "2\n" + entryText("patt.a") + " \n" + entryText("patt.b"), BoardFileFault::kNone, 2},
    {"EndsAfterFirstRowOfLastEntry", "1\npatt.a\n80.0\n0.0 0.0\n1.0 0.0 0.0 0.0\n", BoardFileFault::kEndsEarly},
    {"EndsWithCommentAfterFirstRow", "1\npatt.a\n80.0\n0.0 0.0\n1.0 0.0 0.0 0.0\n#end\n", BoardFileFault::kEndsEarly},
    {"EndsAfterCentre", "1\npatt.a\n80.0\n0.0 0.0\n", BoardFileFault::kEndsEarly},
    {"CountAboveEntries", "3\n" + entryText("patt.a") + entryText("patt.b"), BoardFileFault::kEndsEarly},
    {"CountZero", "0\n", BoardFileFault::kBadCount},
    {"CountNegative", "-1\n" + entryText("patt.a"), BoardFileFault::kBadCount},
    {"CountBeyondInt", "2147483648\n" + entryText("patt.a"), BoardFileFault::kBadCount},
    {"EmptyFile", "", BoardFileFault::kNoCount},
    {"CommentsOnly", "# a\n# b\n", BoardFileFault::kNoCount},
    {"CountNotANumber", "two\n" + entryText("patt.a"), BoardFileFault::kNoCount},
    {"WidthNotANumber", "1\n" + entryText("patt.a", "abc"), BoardFileFault::kTooFewNumbers},
    {"WidthWithUnit", "1\n" + entryText("patt.a", "80.0 mm"), BoardFileFault::kNone, 1},
    {"WidthHexadecimal", "1\n" + entryText("patt.a", "0x1.4p6"), BoardFileFault::kNone, 1},
    {"WidthDecimalComma", "1\n" + entryText("patt.a", "80,5"), BoardFileFault::kNone, 1},
    {"WidthExponentWithSign", "1\n" + entryText("patt.a", "+2e2"), BoardFileFault::kNone, 1, 200.0},
    {"WidthInfinite", "1\n" + entryText("patt.a", "inf"), BoardFileFault::kNotFinite},
    {"WidthNaN", "1\n" + entryText("patt.a", "nan"), BoardFileFault::kNotFinite},
    {"WidthZero", "1\n" + entryText("patt.a", "0"), BoardFileFault::kBadWidth},
    {"WidthNegative", "1\n" + entryText("patt.a", "-80"), BoardFileFault::kBadWidth},
    {"CentreNaN", "1\n" + entryText("patt.a", "80", "0.0 NaN"), BoardFileFault::kNotFinite},
    {"CountWithFraction", "1.9\n" + entryText("patt.a"), BoardFileFault::kNone, 1},
    {"CountWithComment", "1 # markers\n" + entryText("patt.a"), BoardFileFault::kNone, 1},
    {"RowWithFiveNumbers", "1\n" + entryText("patt.a", "80", "0 0", {"1 0 0 0 7", "0 1 0 0", "0 0 1 0"}),
     BoardFileFault::kNone, 1},
    {"RowWithThreeNumbers", "1\n" + entryText("patt.a", "80", "0 0", {"1 0 0", "0 1 0 0", "0 0 1 0"}),
     BoardFileFault::kTooFewNumbers},
    {"WidthLinePaddedTo300", "1\n" + entryText("patt.a", "80.0" + std::string(296, ' ')), BoardFileFault::kNone, 1},
    {"LongCommentBeforeCount", "#" + std::string(299, 'x') + "\n1\n" + entryText("patt.a"), BoardFileFault::kNone, 1},
    {"CommentWithNumberPast255", "#" + std::string(254, 'x') + "7 tail\n1\n" + entryText("patt.a"),
     BoardFileFault::kNone, 1},
    {"TabsBetweenNumbers", "1\n" + entryText("patt.a", "80", "0\t0", {"1\t0\t0\t0", "0 1 0 0", "0 0 1 0"}),
     BoardFileFault::kNone, 1},
    {"AllZeroTransform", "1\n" + entryText("patt.a", "80", "0 0", {"0 0 0 0", "0 0 0 0", "0 0 0 0"}),
     BoardFileFault::kSingularTransform},
    {"NoFinalNewline", "1\npatt.a\n80\n0 0\n1 0 0 0\n0 1 0 0\n0 0 1 0", BoardFileFault::kNone, 1},
};

// Only the TEST_P below runs on this fixture, under the suite name Cases/BoardText; the plain
// TESTs named BoardText derive from testing::Test and have no parameter.
class BoardText : public ::testing::TestWithParam<TextCase> {};

TEST_P(BoardText, LoadsOrNamesItsFault) {
  const TextCase& c = GetParam();
  const BoardFileReading reading = parseBoardText(c.text);
  EXPECT_EQ(reading.fault, c.fault) << describeBoardFileFault(reading.fault) << " at line " << reading.line;
  // A refused text must leave no partial result: CountAboveEntries holds two whole entries before
  // it ends, and still none may be returned.
  if (c.fault != BoardFileFault::kNone) {
    EXPECT_TRUE(reading.entries.empty());
    return;
  }
  // Fatal on a mismatch, because the lines below index entry 0.
  ASSERT_EQ(static_cast<int>(reading.entries.size()), c.entries);
  EXPECT_EQ(reading.entries[0].pattern, "patt.a");
  EXPECT_EQ(reading.entries[0].entry.width, c.width0);
  // The fifth number of a row and text after a field are ignored.
  EXPECT_EQ(reading.entries[0].entry.transform[0][3], 0.0);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, BoardText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardText, NamesTheLineOfAFault) {
  const BoardFileReading reading = parseBoardText("1\n\npatt.a\n80\n0 0\n1 0 0 0\n0 1 0\n0 0 1 0\n");
  EXPECT_EQ(reading.fault, BoardFileFault::kTooFewNumbers);
  EXPECT_EQ(reading.line, 7);
}

// The transform is a quarter turn about z, scaled by 2, then moved by (10, 20, 30). Transposing
// the 3 x 3 part, which inverts a pure rotation, would leave factors of 2 where the true inverse
// has 0.5.
TEST(BoardText, ScaledTransformGetsItsGeneralInverse) {
  const BoardFileReading reading =
      parseBoardText("1\n" + entryText("patt.a", "80", "0 0", {"0 -2 0 10", "2 0 0 20", "0 0 2 30"}));
  ASSERT_EQ(reading.fault, BoardFileFault::kNone);
  const BoardEntry& e = reading.entries[0].entry;
  // The last column is minus the inverted 3 x 3 part times the translation: -(0.5 * 20) = -10,
  // -(-0.5 * 10) = 5 and -(0.5 * 30) = -15.
  const double inverse[3][4] = {{0, 0.5, 0, -10}, {-0.5, 0, 0, 5}, {0, 0, 0.5, -15}};
  // The marker's corners in board coordinates, in the order (-40, 40), (40, 40), (40, -40), (-40,
  // -40) about its centre. The first gives x = -2 * 40 + 10 = -70 and y = 2 * -40 + 20 = -60.
  const double points[4][3] = {{-70, -60, 30}, {-70, 100, 30}, {90, 100, 30}, {90, -60, 30}};
  for (int r = 0; r < 3; ++r) {
    // Exact comparison works because these values are whole numbers or halves, which a double
    // holds without rounding.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(e.inverse[r][c], inverse[r][c]) << r << "," << c;
  }
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) EXPECT_EQ(e.points[k][a], points[k][a]) << k << "," << a;
  }
}

TEST(BoardText, ReadsDecimalPointsWhateverTheLocale) {
  // A host may switch the numeric locale to one with a decimal comma.
  const char* const locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"};
  // Stays null when none of the names is installed, since setlocale then returns null and changes
  // nothing.
  const char* set = nullptr;
  for (const char* name : locales) {
    if ((set = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
  }
  if (set == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const BoardFileReading reading = parseBoardText("1\n" + entryText("patt.a", "80.5"));
  // Put back before the assertions: the locale belongs to the whole process, and a failing ASSERT
  // would return with the comma still in force for later tests.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_EQ(reading.fault, BoardFileFault::kNone);
  // A reader that followed the locale would stop at the point and give 80.
  EXPECT_EQ(reading.entries[0].entry.width, 80.5);
}

TEST(PatternPaths, BesideTheBoardFileFirstThenAsWritten) {
  const auto candidates = patternPathCandidates("some dir/boards/b.dat", "patt/a.patt");
  ASSERT_EQ(candidates.size(), 2u);
  // Compared as paths, not as strings, so that a different separator does not count as a
  // difference.
  EXPECT_EQ(platform::pathFromUtf8(candidates[0]), platform::pathFromUtf8("some dir/boards/patt/a.patt"));
  EXPECT_EQ(candidates[1], "patt/a.patt");
  const std::string absolute = std::filesystem::temp_directory_path().string() + "/a.patt";
  // An absolute pattern path has a single candidate; the board's folder plays no part.
  EXPECT_EQ(patternPathCandidates("boards/b.dat", absolute), std::vector<std::string>{absolute});
}

// Loading through the tracker: patterns and their slots.
class BoardLoading : public ::testing::Test {
 protected:
  // Runs before each test, and each test gets its own tracker, so slot and board numbers start at
  // 0 every time.
  void SetUp() override { writeBlockBoards(dir_); }
  ScratchDir dir_;
  Tracker tracker_;
};

TEST_F(BoardLoading, FindsPatternsBesideTheBoardFileFromAnotherWorkingFolder) {
  // The board file names its patterns relative to its own folder, and the
  // test runs in another.
  ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(dir_.file("")).parent_path());
  EXPECT_EQ(tracker_.loadBoard(dir_.file("q.dat")), 0);
  EXPECT_EQ(tracker_.patternCount(), 4);
  EXPECT_EQ(tracker_.loadBoard(dir_.file("q_s80.dat")), 1);
  EXPECT_EQ(tracker_.boardCount(), 2);
}

TEST_F(BoardLoading, SharesASlotForTheSamePattern) {
  // Loaded before the board so that q2 holds slot 0, a slot that entry 2 could not get by simply
  // taking the next free one in order.
  ASSERT_EQ(tracker_.loadPattern(dir_.file("patt.q2")), 0);
  ASSERT_EQ(tracker_.loadBoard(dir_.file("q.dat")), 0);
  // Entry 2 uses the single pattern's slot; another board shares all four.
  EXPECT_EQ(tracker_.board(0)->layout.entries[2].slot, 0);
  // One slot from the single pattern plus three new ones for q0, q1 and q3.
  EXPECT_EQ(tracker_.patternCount(), 4);
  ASSERT_EQ(tracker_.loadBoard(dir_.file("q_s80.dat")), 1);
  EXPECT_EQ(tracker_.patternCount(), 4);
  // A single pattern loaded after the board takes the board's slot ...
  EXPECT_EQ(tracker_.loadPattern(dir_.file("patt.q3")), tracker_.board(0)->layout.entries[3].slot);
  // ... but loading one twice still takes two slots.
  EXPECT_EQ(tracker_.loadPattern(dir_.file("patt.q2")), 4);
  // Freeing a single pattern a board uses keeps the slot for the board.
  EXPECT_EQ(tracker_.freePattern(0), 1);
  EXPECT_EQ(tracker_.patternCount(), 5);
  // The single pattern's own hold on slot 0 is already gone, so a second free is refused even
  // though the board still occupies the slot.
  EXPECT_EQ(tracker_.freePattern(0), -1);
  tracker_.releaseBoards();
  EXPECT_EQ(tracker_.boardCount(), 0);
  EXPECT_EQ(tracker_.board(0), nullptr);
  // Left: the two single patterns (q3 in the board's former slot, q2 again).
  EXPECT_EQ(tracker_.patternCount(), 2);
}

TEST_F(BoardLoading, AFailedLoadFreesTheSlotsItTook) {
  // The missing pattern comes last, so two slots have been taken by the time the load fails.
  dir_.write("broken.dat", "3\n" + entryText("patt.q0") + entryText("patt.q1") + entryText("missing.patt"));
  BoardFileFault fault = BoardFileFault::kNone;
  // Repeated so that a leak would add up: two slots lost per attempt would show in the count below
  // or fill the table.
  for (int attempt = 0; attempt < 60; ++attempt) {
    EXPECT_EQ(tracker_.loadBoard(dir_.file("broken.dat"), &fault), -1);
    EXPECT_EQ(fault, BoardFileFault::kPatternNotLoaded);
  }
  EXPECT_EQ(tracker_.patternCount(), 0);
  EXPECT_EQ(tracker_.boardCount(), 0);
  EXPECT_EQ(tracker_.loadBoard(dir_.file("q.dat")), 0);
}

TEST_F(BoardLoading, RefusesWhenNoSlotIsFree) {
  // The same file can fill the table because each single load takes a slot of its own.
  for (int i = 0; i < config::kPatternSlots - 2; ++i) ASSERT_EQ(tracker_.loadPattern(dir_.file("patt.q0")), i);
  BoardFileFault fault = BoardFileFault::kNone;
  // q0 shares a slot, q1 and q2 take the last two, q3 finds none.
  EXPECT_EQ(tracker_.loadBoard(dir_.file("q.dat"), &fault), -1);
  EXPECT_EQ(fault, BoardFileFault::kPatternNotLoaded);
  // The slots taken for q1 and q2 are given back, while the one shared for q0 stays with its
  // single pattern.
  EXPECT_EQ(tracker_.patternCount(), config::kPatternSlots - 2);
}

TEST_F(BoardLoading, RefusesFilesThatAreNoBoardFiles) {
  BoardFileFault fault = BoardFileFault::kNone;
  EXPECT_EQ(tracker_.loadBoard(dir_.file("absent.dat"), &fault), -1);
  EXPECT_EQ(fault, BoardFileFault::kCannotOpen);
  // An empty name leaves the scratch folder itself as the path, which exists but is a directory.
  EXPECT_EQ(tracker_.loadBoard(dir_.file(""), &fault), -1);
  EXPECT_EQ(fault, BoardFileFault::kNotARegularFile);
  // Two bytes over the limit: the count line "1\n" comes on top of the full allowance of '#'.
  dir_.write("huge.dat", "1\n" + std::string(config::kMaxBoardFileBytes, '#'));
  EXPECT_EQ(tracker_.loadBoard(dir_.file("huge.dat"), &fault), -1);
  EXPECT_EQ(fault, BoardFileFault::kTooLarge);
}

TEST_F(BoardLoading, HoldsABoundedNumberOfBoards) {
  for (int i = 0; i < config::kMaxBoards; ++i) ASSERT_EQ(tracker_.loadBoard(dir_.file("q.dat")), i);
  BoardFileFault fault = BoardFileFault::kNone;
  EXPECT_EQ(tracker_.loadBoard(dir_.file("q.dat"), &fault), -1);
  EXPECT_EQ(fault, BoardFileFault::kTooManyBoards);
  // All the boards share the same four slots, so it was the limit on boards that was reached and
  // not the one on patterns.
  EXPECT_EQ(tracker_.patternCount(), 4);
}

}  // namespace
}  // namespace markers
