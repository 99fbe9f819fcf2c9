/*
 * Turns pattern text into the templates that matching correlates against, and writes grids back
 * out as such text. The text, from a path or from memory, is cut to a bounded beginning and parsed
 * into integers for every orientation; templates are built only once all of them have parsed. The
 * table puts a template into its lowest unused slot, and that slot number is the pattern's id.
 * Sampled cells can go the other way, turned into all orientations and saved, so the order written
 * has to match the order read.
 */
#include "markers/pattern_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/input_file.h"

namespace markers {
namespace {

struct FileCloser {
  // The result of fclose is dropped, so a writer must flush and check before the pointer goes out
  // of scope, as savePattern does.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr int kSide = config::kPatternSide;
constexpr int kChannels = config::kPatternChannels;

// Unlike std::isspace, the answer does not depend on the C locale.
bool isSpace(int ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; }

bool isDigit(int ch) { return ch >= '0' && ch <= '9'; }

// Reads the decimal integers of a file's text one at a time, the way "%d"
// does: leading white space, an optional sign, at least one digit.
// `text` is the file's beginning, one byte beyond `limit` where the file is
// that long, so that a value ending at the limit is seen to end there.
// Every value must end within `limit` bytes; `cut` says whether the file
// goes on after `text`.
class ValueReader {
 public:
  ValueReader(std::span<const std::uint8_t> text, std::size_t limit, bool cut)
      : next_(text.data()),
        end_(text.data() + text.size()),
        limit_(text.data() + std::min(limit, text.size())),
        cut_(cut) {}

  // A value beyond the bound is refused at its first digit too many, so a
  // run of digits costs no more than the bound's length.
  PatternFileFault read(int& value) {
    while (next_ != end_ && isSpace(*next_)) ++next_;
    if (next_ == end_) return endFault();
    bool negative = false;
    if (*next_ == '+' || *next_ == '-') negative = *next_++ == '-';
    if (next_ == end_) return endFault();
    // No separator is required between values: "3.5" gives 3 and then fails here on the dot, while
    // "12-5" gives 12 and -5.
    if (!isDigit(*next_)) return PatternFileFault::kNotANumber;
    int magnitude = 0;
    for (; next_ != end_ && isDigit(*next_); ++next_) {
      magnitude = magnitude * 10 + (*next_ - '0');
      // Checked after each digit, so magnitude is at most 10000 before the multiplication and at
      // most 100009 after it, which an int holds.
      if (magnitude > config::kMaxPatternValue) return PatternFileFault::kOutOfRange;
    }
    // With a limit of 65536, a value whose last digit is byte 65535 (counted from 0) leaves next_
    // at limit_ and passes; one digit more moves next_ beyond it.
    if (next_ > limit_) return PatternFileFault::kValuesTooFarIn;
    value = negative ? -magnitude : magnitude;
    return PatternFileFault::kNone;
  }

 private:
  // Running out of text proves that values are lacking only when the text is the whole file;
  // otherwise the unread rest may hold them.
  PatternFileFault endFault() const {
    return cut_ ? PatternFileFault::kValuesTooFarIn : PatternFileFault::kTooFewValues;
  }

  const std::uint8_t* next_;
  const std::uint8_t* end_;
  const std::uint8_t* limit_;
  bool cut_;
};

PatternFileFault faultOf(platform::InputFileFault fault) {
  using platform::InputFileFault;
  // Files that are too large or fail during reading are reported as kCannotOpen; only a
  // non-regular file keeps a fault of its own.
  switch (fault) {
    case InputFileFault::kNone: return PatternFileFault::kNone;
    case InputFileFault::kNotARegularFile: return PatternFileFault::kNotARegularFile;
    case InputFileFault::kCannotOpen:
    case InputFileFault::kTooLarge:
    case InputFileFault::kCannotRead: break;
  }
  return PatternFileFault::kCannotOpen;
}

// The sum is an exact integer, so the norm is 0.0 only when every deviation is zero, as in a
// uniform pattern.
double normOrStandIn(long long sumOfSquares) {
  const double norm = std::sqrt(static_cast<double>(sumOfSquares));
  return norm == 0.0 ? config::kZeroNormStandIn : norm;
}

}  // namespace

void buildTemplate(const int (&values)[config::kPatternElements], int orientation, PatternTemplate& out) {
  int inverted[config::kPatternElements];
  int sum = 0;
  for (int i = 0; i < config::kPatternElements; ++i) {
    inverted[i] = 255 - values[i];
    sum += inverted[i];
  }
  // Integer division drops the fraction, so the deviations below need not sum to zero.
  const int mean = sum / config::kPatternElements;

  auto& colour = out.colour[orientation];
  long long colourSquares = 0;
  for (int i = 0; i < config::kPatternElements; ++i) {
    colour[i] = inverted[i] - mean;
    // Values of -10000..10000 allow deviations up to 20000: one square, 400,000,000, fits an int,
    // but a few of them added up do not.
    colourSquares += static_cast<long long>(colour[i]) * colour[i];
  }
  out.colourNorm[orientation] = normOrStandIn(colourSquares);
  out.narrowColour[orientation] = narrowTemplate(colour);

  auto& grey = out.greyLevel[orientation];
  long long greySquares = 0;
  for (int cell = 0; cell < config::kPatternCells; ++cell) {
    const int* t = &inverted[cell * kChannels];
    // The mean is the one over all colour elements, not a grey mean. File values 10, 20, 40 invert
    // to 245, 235, 215, whose truncated average is 231; with a mean of 200 the cell becomes 31.
    grey[cell] = (t[0] + t[1] + t[2]) / 3 - mean;
    greySquares += static_cast<long long>(grey[cell]) * grey[cell];
  }
  out.greyLevelNorm[orientation] = normOrStandIn(greySquares);
}

// The texts name the limits.
static_assert(config::kPatternFileReadBytes == 64 * 1024 && config::kMaxPatternValue == 10000 &&
              config::kPatternFileValues == 3072);

// The texts are string literals, so the pointer stays valid, and they are worded to follow a
// file's name.
const char* describePatternFileFault(PatternFileFault fault) {
  switch (fault) {
    case PatternFileFault::kNone: return "";
    case PatternFileFault::kCannotOpen: return "cannot be opened";
    case PatternFileFault::kNotARegularFile: return "is not a regular file";
    case PatternFileFault::kValuesTooFarIn: return "does not hold its 3072 values within its first 64 KiB";
    case PatternFileFault::kTooFewValues: return "holds fewer than 3072 values";
    case PatternFileFault::kNotANumber: return "holds a value that is not a whole number";
    case PatternFileFault::kOutOfRange: return "holds a value beyond -10000..10000";
  }
  return "is not a pattern file";
}

namespace {

// ARToolKit reads 3072 values and ignores the rest, however long; only the
// beginning is read here, so that no file makes a load slow. `text` is
// that beginning (at most kReadBytes + 1 bytes) of `totalSize` bytes.
constexpr std::size_t kReadBytes = config::kPatternFileReadBytes;

PatternFileFault readValues(std::span<const std::uint8_t> text, std::uint64_t totalSize, PatternValues& out) {
  ValueReader reader(text, kReadBytes, totalSize > text.size());
  PatternFileFault found = PatternFileFault::kNone;
  for (int h = 0; h < config::kOrientations && found == PatternFileFault::kNone; ++h) {
    for (int k = 0; k < kChannels && found == PatternFileFault::kNone; ++k) {
      for (int r = 0; r < kSide && found == PatternFileFault::kNone; ++r) {
        for (int c = 0; c < kSide && found == PatternFileFault::kNone; ++c) {
          // The text holds one whole channel after another, while memory interleaves the channels
          // of a cell. With 16 cells a side, row 2, column 5, channel 1 is value 256 + 37 = 293 of
          // its orientation in the text and element 37 * 3 + 1 = 112 here. After a fault, `out`
          // stays partly filled.
          found = reader.read(out[h][(r * kSide + c) * kChannels + k]);
        }
      }
    }
  }
  return found;
}

// `fault` may be null; otherwise it is written on success too, as kNone.
bool reportFault(PatternFileFault found, PatternFileFault* fault) {
  if (fault != nullptr) *fault = found;
  return found == PatternFileFault::kNone;
}

void buildTemplates(const PatternValues& values, PatternTemplate& out) {
  for (int h = 0; h < config::kOrientations; ++h) {
    int orientation[config::kPatternElements];
    std::copy(values[h].begin(), values[h].end(), orientation);
    buildTemplate(orientation, h, out);
  }
}

}  // namespace

bool readPatternFileValues(const std::string& path, PatternValues& out, PatternFileFault* fault) {
  // The extra byte lets ValueReader see whether a number at the limit goes on.
  const auto file = platform::readInputFilePrefix(path, kReadBytes + 1);
  PatternFileFault found = faultOf(file.fault);
  if (found == PatternFileFault::kNone) found = readValues(file.bytes, file.size, out);
  return reportFault(found, fault);
}

bool readPatternValues(std::span<const std::uint8_t> text, PatternValues& out, PatternFileFault* fault) {
  // Cut to the same length as a file's prefix but passed with the full size, so bytes in memory
  // get the same verdict as a file with that content.
  return reportFault(readValues(text.first(std::min<std::size_t>(text.size(), kReadBytes + 1)), text.size(), out),
                     fault);
}

bool readPatternGrids(const std::string& path, std::array<PatternGrid, config::kOrientations>& out,
                      PatternFileFault* fault) {
  PatternValues values;
  if (!readPatternFileValues(path, values, fault)) return false;
  for (int h = 0; h < config::kOrientations; ++h) {
    // Grids hold bytes, so -3 becomes 0 and 300 becomes 255; the templates are built from the
    // unclamped values.
    std::transform(values[h].begin(), values[h].end(), out[h].begin(),
                   [](int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); });
  }
  return true;
}

bool readPatternFile(const std::string& path, PatternTemplate& out) {
  PatternValues values;
  if (!readPatternFileValues(path, values)) return false;
  buildTemplates(values, out);
  return true;
}

bool readPatternBytes(std::span<const std::uint8_t> text, PatternTemplate& out) {
  PatternValues values;
  if (!readPatternValues(text, values)) return false;
  buildTemplates(values, out);
  return true;
}

bool savePattern(const std::string& path, const std::array<PatternGrid, config::kOrientations>& grids) {
  // Binary mode: the same bytes (LF line ends) on every platform.
  const FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  bool ok = true;
  for (const PatternGrid& grid : grids) {
    for (int k = 0; k < kChannels; ++k) {
      for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
          // A byte has at most three digits, so the width of 4 always leaves a space between
          // numbers for the reader.
          ok = ok && std::fprintf(file.get(), "%4d", grid[(r * kSide + c) * kChannels + k]) > 0;
        }
        ok = ok && std::fputc('\n', file.get()) != EOF;
      }
    }
    ok = ok && std::fputc('\n', file.get()) != EOF;
  }
  // Flushing brings out errors of writes still in the buffer. After a failure the file stays
  // behind, incomplete.
  return ok && std::fflush(file.get()) == 0;
}

bool makeOrientations(const std::uint8_t* cells, int channels, std::array<PatternGrid, config::kOrientations>& out) {
  if (cells == nullptr || (channels != 1 && channels != kChannels)) return false;
  PatternGrid& first = out[0];
  for (int cell = 0; cell < config::kPatternCells; ++cell) {
    for (int k = 0; k < kChannels; ++k) {
      first[cell * kChannels + k] = cells[cell * channels + (channels == 1 ? 0 : k)];
    }
  }
  for (int h = 1; h < config::kOrientations; ++h) {
    const PatternGrid& previous = out[h - 1];
    for (int r = 0; r < kSide; ++r) {
      for (int c = 0; c < kSide; ++c) {
        for (int k = 0; k < kChannels; ++k) {
          // Each orientation is the previous one turned a quarter counter-clockwise: row 0 takes
          // the last column from top to bottom, so the top right cell lands at the top left.
          out[h][(r * kSide + c) * kChannels + k] = previous[(c * kSide + (kSide - 1 - r)) * kChannels + k];
        }
      }
    }
  }
  return true;
}

// Returns -1 both for a full table and for a failed read. The slot is marked used only after
// `read` succeeds, so a failure leaves it free for the next load.
template <class Read>
int PatternTable::loadWith(Read&& read) {
  int slot = 0;
  while (slot < config::kPatternSlots && used_[slot]) ++slot;
  if (slot == config::kPatternSlots) return -1;
  if (!read(templates_[slot])) return -1;
  used_[slot] = true;
  ++count_;
  return slot;
}

int PatternTable::load(const std::string& path) {
  return loadWith([&](PatternTemplate& slot) { return readPatternFile(path, slot); });
}

int PatternTable::loadBytes(std::span<const std::uint8_t> text) {
  return loadWith([&](PatternTemplate& slot) { return readPatternBytes(text, slot); });
}

int PatternTable::add(const PatternTemplate& pattern) {
  return loadWith([&](PatternTemplate& slot) {
    slot = pattern;
    return true;
  });
}

// Freeing a slot twice returns -1 the second time and leaves count_ right. The next load may reuse
// the number, so markers remembered under it have to be dropped with History::forget.
int PatternTable::free(int slot) {
  if (!inUse(slot)) return -1;
  used_[slot] = false;
  --count_;
  return 1;
}

}  // namespace markers
