// Board files (ARToolKit's multi-marker configuration text): the count of
// markers, then per marker its pattern file, width, centre and the three
// rows of its transform into the board frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "markers/board.h"

namespace markers {

// Why a board file was refused.
enum class BoardFileFault {
  kNone,
  kCannotOpen,         // missing or unreadable
  kNotARegularFile,    // a FIFO, device or folder
  kTooLarge,           // larger than any board file (config::kMaxBoardFileBytes)
  kNoCount,            // the first line does not start with a whole number
  kBadCount,           // a count below 1 or beyond the int range
  kEndsEarly,          // the file ends before the last line a marker needs
  kTooFewNumbers,      // a line holds fewer numbers than its field needs
  kNotFinite,          // an infinite or NaN number
  kBadWidth,           // a width of 0 or less
  kSingularTransform,  // a transform without an inverse
  kPatternNotLoaded,   // a pattern file that cannot be loaded (missing, bad contents, no free slot)
  kTooManyBoards,      // config::kMaxBoards boards are loaded
};

// What is wrong, worded to follow "the board file ", e.g. "ends before its
// last marker is complete"; "" for kNone.
const char* describeBoardFileFault(BoardFileFault fault);

// One marker as the file gives it: its pattern path as written and the
// entry with its derived data (slot still -1).
struct BoardFileEntry {
  std::string pattern;
  BoardEntry entry;
};

struct BoardFileReading {
  BoardFileFault fault = BoardFileFault::kNone;
  int line = 0;  // 1-based line of the fault, 0 for none or a whole-file fault
  std::vector<BoardFileEntry> entries;
};

// Reads the text of a board file. Lines end with LF or CR LF and may be
// of any length; empty lines, lines of white space and lines whose first
// non-blank character is '#' are skipped. Each field is read from the
// start of its line and anything after it is ignored: a whole number (an
// optional sign and decimal digits), reals as strtod reads them in the "C"
// locale whatever the process's locale (decimal point '.', exponents,
// hexadecimal constants), a pattern path as the line's first
// white-space-delimited token.
BoardFileReading parseBoardText(std::string_view text);

// parseBoardText of the regular file at `path` (at most
// config::kMaxBoardFileBytes).
BoardFileReading readBoardFile(const std::string& path);

// Where to look for a pattern path written in the board file at
// `boardPath`: a relative path beside the board file first, then as
// written (against the working folder); an absolute path as written. UTF-8.
std::vector<std::string> patternPathCandidates(const std::string& boardPath, const std::string& written);

}  // namespace markers
