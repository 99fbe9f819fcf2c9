#include "markers/board_file.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>

#include "markers/config.h"
#include "platform/input_file.h"
#include "platform/path_text.h"

namespace markers {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return text.substr(i);
}

// The data lines of a board file with their 1-based line numbers: empty,
// blank and comment lines dropped, a CR before the LF taken off.
class DataLines {
 public:
  explicit DataLines(std::string_view text) : text_(text) {}

  // The next data line, or nothing at the end of the text.
  std::optional<std::string_view> next() {
    while (position_ < text_.size()) {
      const std::size_t end = std::min(text_.find('\n', position_), text_.size());
      std::string_view line = text_.substr(position_, end - position_);
      position_ = end + 1;
      ++lineNumber_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::string_view content = skipBlanks(line);
      if (content.empty() || content.front() == '#') continue;
      return line;
    }
    return std::nullopt;
  }
  int lineNumber() const { return lineNumber_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  int lineNumber_ = 0;
};

// A whole number as "%d" reads one: blanks, an optional sign, digits. False
// when there are no digits or the value leaves the int range.
enum class WholeNumber { kRead, kMissing, kOutOfRange };
WholeNumber readWholeNumber(std::string_view line, int& value) {
  std::string_view text = skipBlanks(line);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long magnitude = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    magnitude = magnitude * 10 + (text[digits] - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) return WholeNumber::kOutOfRange;
    ++digits;
  }
  if (digits == 0) return WholeNumber::kMissing;
  const long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT_MAX || signedValue < INT_MIN) return WholeNumber::kOutOfRange;
  value = static_cast<int>(signedValue);
  return WholeNumber::kRead;
}

// Reads a real the way strtod does in the "C" locale from the front of
// `text`, advancing it past the number: blanks, an optional sign, then a
// decimal or hexadecimal ("0x") constant, "inf", "infinity" or "nan".
bool readReal(std::string_view& text, double& value) {
  text = skipBlanks(text);
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // from_chars takes no '+' and no "0x": both are handled here.
  const char* begin = rest.data();
  const char* end = rest.data() + rest.size();
  std::from_chars_result result{begin, std::errc::invalid_argument};
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    result = std::from_chars(begin + 2, end, value, std::chars_format::hex);
  }
  // "0x" not followed by a hexadecimal constant reads as 0, as strtod does.
  if (result.ec != std::errc{} || result.ptr == begin + 2) {
    result = std::from_chars(begin, end, value, std::chars_format::general);
  }
  if (result.ec == std::errc::result_out_of_range) {
    // strtod gives infinity (or a denormal or zero) here: infinite counts as
    // not finite, and an underflow is a tiny value.
    value = HUGE_VAL;
  } else if (result.ec != std::errc{}) {
    return false;
  }
  if (negative) value = -value;
  text = std::string_view(result.ptr, static_cast<std::size_t>(end - result.ptr));
  return true;
}

// `count` reals from the start of `line`.
BoardFileFault readReals(std::string_view line, double* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (!readReal(line, out[i])) return BoardFileFault::kTooFewNumbers;
  }
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(out[i])) return BoardFileFault::kNotFinite;
  }
  return BoardFileFault::kNone;
}

std::string_view firstToken(std::string_view line) {
  const std::string_view text = skipBlanks(line);
  std::size_t length = 0;
  while (length < text.size() && !isBlank(text[length])) ++length;
  return text.substr(0, length);
}

BoardFileFault faultOf(platform::InputFileFault fault) {
  switch (fault) {
    case platform::InputFileFault::kNone: return BoardFileFault::kNone;
    case platform::InputFileFault::kNotARegularFile: return BoardFileFault::kNotARegularFile;
    case platform::InputFileFault::kTooLarge: return BoardFileFault::kTooLarge;
    case platform::InputFileFault::kCannotOpen:
    case platform::InputFileFault::kCannotRead: return BoardFileFault::kCannotOpen;
  }
  return BoardFileFault::kCannotOpen;
}

// Reads one marker's six lines into `entry`.
BoardFileFault readEntry(DataLines& lines, BoardFileEntry& out) {
  const auto next = [&lines](std::string_view& line) {
    const auto read = lines.next();
    if (!read) return false;
    line = *read;
    return true;
  };
  std::string_view line;
  if (!next(line)) return BoardFileFault::kEndsEarly;
  out.pattern = std::string(firstToken(line));

  BoardEntry& entry = out.entry;
  if (!next(line)) return BoardFileFault::kEndsEarly;
  if (const auto fault = readReals(line, &entry.width, 1); fault != BoardFileFault::kNone) return fault;
  if (!(entry.width > 0.0)) return BoardFileFault::kBadWidth;
  if (!next(line)) return BoardFileFault::kEndsEarly;
  if (const auto fault = readReals(line, entry.centre, 2); fault != BoardFileFault::kNone) return fault;
  for (auto& row : entry.transform) {
    if (!next(line)) return BoardFileFault::kEndsEarly;
    if (const auto fault = readReals(line, row, 4); fault != BoardFileFault::kNone) return fault;
  }
  if (!deriveBoardEntry(entry)) return BoardFileFault::kSingularTransform;
  return BoardFileFault::kNone;
}

}  // namespace

// The texts name the limits.
static_assert(config::kMaxBoardFileBytes == 1024 * 1024 && config::kMaxBoards == 64);

const char* describeBoardFileFault(BoardFileFault fault) {
  switch (fault) {
    case BoardFileFault::kNone: return "";
    case BoardFileFault::kCannotOpen: return "cannot be opened";
    case BoardFileFault::kNotARegularFile: return "is not a regular file";
    case BoardFileFault::kTooLarge: return "is larger than any board file (1 MiB)";
    case BoardFileFault::kNoCount: return "does not start with the number of its markers";
    case BoardFileFault::kBadCount: return "gives a number of markers below 1 or beyond any count";
    case BoardFileFault::kEndsEarly: return "ends before its last marker is complete";
    case BoardFileFault::kTooFewNumbers: return "has a line with fewer numbers than its field needs";
    case BoardFileFault::kNotFinite: return "holds an infinite or NaN number";
    case BoardFileFault::kBadWidth: return "gives a marker a width of 0 or less";
    case BoardFileFault::kSingularTransform: return "gives a marker a transform that has no inverse";
    case BoardFileFault::kPatternNotLoaded: return "names a pattern file that cannot be loaded";
    case BoardFileFault::kTooManyBoards: return "is one board too many (64 are loaded)";
  }
  return "is not a board file";
}

BoardFileReading parseBoardText(std::string_view text) {
  BoardFileReading reading;
  DataLines lines(text);
  const auto fail = [&](BoardFileFault fault) {
    reading.fault = fault;
    reading.line = lines.lineNumber();
    reading.entries.clear();
    return reading;
  };
  const auto countLine = lines.next();
  if (!countLine) return fail(BoardFileFault::kNoCount);
  int count = 0;
  switch (readWholeNumber(*countLine, count)) {
    case WholeNumber::kMissing: return fail(BoardFileFault::kNoCount);
    case WholeNumber::kOutOfRange: return fail(BoardFileFault::kBadCount);
    case WholeNumber::kRead: break;
  }
  if (count < 1) return fail(BoardFileFault::kBadCount);
  // Storage grows with the markers read, not with the count a file claims.
  for (int i = 0; i < count; ++i) {
    BoardFileEntry entry;
    const BoardFileFault fault = readEntry(lines, entry);
    if (fault != BoardFileFault::kNone) return fail(fault);
    reading.entries.push_back(std::move(entry));
  }
  return reading;
}

BoardFileReading readBoardFile(const std::string& path) {
  const auto file = platform::readInputFile(path, config::kMaxBoardFileBytes);
  if (file.fault != platform::InputFileFault::kNone) {
    BoardFileReading reading;
    reading.fault = faultOf(file.fault);
    return reading;
  }
  return parseBoardText(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
}

std::vector<std::string> patternPathCandidates(const std::string& boardPath, const std::string& written) {
  const std::filesystem::path pattern = platform::pathFromUtf8(written);
  if (pattern.is_absolute() || pattern.has_root_name()) return {written};
  const std::filesystem::path beside = platform::pathFromUtf8(boardPath).parent_path() / pattern;
  std::vector<std::string> candidates{platform::utf8Path(beside)};
  if (candidates.front() != written) candidates.push_back(written);
  return candidates;
}

}  // namespace markers
