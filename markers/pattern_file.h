// Pattern files (ARToolKit's text format) and the table of loaded patterns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "markers/config.h"
#include "markers/correlation.h"

namespace markers {

// One orientation of a pattern as 16 x 16 cells of 3 channels, element
// (row * 16 + column) * 3 + channel: the layout of sampled patterns.
using PatternGrid = std::array<std::uint8_t, config::kPatternElements>;

// The matching template of one pattern: for each orientation the colour
// template (inverted values minus their mean), its 16-bit copy for the
// vector correlation and its norm, and the black-and-white template kept
// for completeness (not used by matching).
struct PatternTemplate {
  std::array<std::array<int, config::kPatternElements>, config::kOrientations> colour{};
  std::array<NarrowTemplate, config::kOrientations> narrowColour{};
  std::array<double, config::kOrientations> colourNorm{};
  std::array<std::array<int, config::kPatternCells>, config::kOrientations> greyLevel{};
  std::array<double, config::kOrientations> greyLevelNorm{};
};

// The 3072 values of a pattern file as read: per orientation 768 values in
// grid order (row * 16 + column) * 3 + channel.
using PatternValues = std::array<std::array<int, config::kPatternElements>, config::kOrientations>;

// Why a pattern file was refused.
enum class PatternFileFault {
  kNone,
  kCannotOpen,       // missing or unreadable
  kNotARegularFile,  // a FIFO, device or folder
  kTooFewValues,
  kValuesTooFarIn,  // the values do not end within the first config::kPatternFileReadBytes
  kNotANumber,
  kOutOfRange,  // a value beyond +-config::kMaxPatternValue
};

// What is wrong, worded to follow "the file ... " or "it ", e.g. "is not a
// regular file"; "" for kNone.
const char* describePatternFileFault(PatternFileFault fault);

// Reads the first 3072 integers of a pattern file (orientation, then colour
// plane, then row, then column), each the way "%d" reads it; anything after
// them is ignored, however long. They must end within the file's first
// config::kPatternFileReadBytes. Values need not lie in 0..255 (ARToolKit
// does not check them) but must lie within +-config::kMaxPatternValue.
// Returns false for a file that is not a regular file or cannot be opened,
// a missing or non-numeric value, one out of range or values that go on
// beyond the part read, with the reason in `fault` when given; `out` is
// then unspecified.
bool readPatternFileValues(const std::string& path, PatternValues& out, PatternFileFault* fault = nullptr);

// readPatternFileValues() for the contents of a pattern file held in memory
// (a host's asset): the same values, the same refusals.
bool readPatternValues(std::span<const std::uint8_t> text, PatternValues& out, PatternFileFault* fault = nullptr);

// The values of readPatternFileValues() as four grids of bytes, each value
// clamped to 0..255 (what a picture of the pattern can show).
bool readPatternGrids(const std::string& path, std::array<PatternGrid, config::kOrientations>& out,
                      PatternFileFault* fault = nullptr);

// The matching template of a pattern file read by readPatternFileValues();
// false for a file it refuses (`out` is then unspecified).
bool readPatternFile(const std::string& path, PatternTemplate& out);

// readPatternFile() for contents held in memory (see readPatternValues()).
bool readPatternBytes(std::span<const std::uint8_t> text, PatternTemplate& out);

// Builds the template of one orientation from its 768 file values given in
// grid order (row * 16 + column) * 3 + channel.
void buildTemplate(const int (&values)[config::kPatternElements], int orientation, PatternTemplate& out);

// Writes a pattern file from four orientations; true on success.
bool savePattern(const std::string& path, const std::array<PatternGrid, config::kOrientations>& grids);

// The four orientations of a pattern from one 16 x 16 grid of `channels`
// (1 grey or 3 RGB) bytes per cell, rows packed: orientation 0 is the grid
// itself, orientation h + 1 is orientation h turned so that
// T(h+1)[r][c] = T(h)[c][15 - r]. Returns false for another channel count.
bool makeOrientations(const std::uint8_t* cells, int channels, std::array<PatternGrid, config::kOrientations>& out);

// The 50 pattern slots (arLoadPatt / arFreePatt).
class PatternTable {
 public:
  // Loads a file into the lowest free slot: the slot, or -1 (no free slot,
  // or the file is unreadable).
  int load(const std::string& path);
  // The same for a pattern file's contents held in memory.
  int loadBytes(std::span<const std::uint8_t> text);
  // Puts a template read before into the lowest free slot: the slot, or
  // -1 when none is free.
  int add(const PatternTemplate& pattern);
  // 1, or -1 for a slot outside 0..49 or not in use.
  int free(int slot);

  bool inUse(int slot) const { return slot >= 0 && slot < config::kPatternSlots && used_[slot]; }
  int count() const { return count_; }
  const PatternTemplate& pattern(int slot) const { return templates_[slot]; }

 private:
  // Fills the lowest free slot with `read(slot's template)`.
  template <class Read>
  int loadWith(Read&& read);

  std::array<bool, config::kPatternSlots> used_{};
  std::array<PatternTemplate, config::kPatternSlots> templates_{};
  int count_ = 0;
};

}  // namespace markers
