#include "markers/pattern_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace markers {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

constexpr int kSide = config::kPatternSide;
constexpr int kChannels = config::kPatternChannels;

bool isSpace(int ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// Reads one decimal integer the way "%d" does (leading white space, an
// optional sign, at least one digit), refusing values outside 0..255 so
// that no later sum can overflow.
PatternFileFault readValue(std::FILE* file, std::uint8_t& value) {
  int ch = std::fgetc(file);
  while (isSpace(ch)) ch = std::fgetc(file);
  if (ch == EOF) return PatternFileFault::kTooFewValues;
  bool negative = false;
  if (ch == '+' || ch == '-') {
    negative = ch == '-';
    ch = std::fgetc(file);
  }
  if (ch < '0' || ch > '9') return ch == EOF ? PatternFileFault::kTooFewValues : PatternFileFault::kNotANumber;
  long magnitude = 0;
  while (ch >= '0' && ch <= '9') {
    if (magnitude <= 255) magnitude = magnitude * 10 + (ch - '0');
    ch = std::fgetc(file);
  }
  if (ch != EOF) std::ungetc(ch, file);
  if (magnitude > 255 || (negative && magnitude != 0)) return PatternFileFault::kOutOfRange;
  value = static_cast<std::uint8_t>(magnitude);
  return PatternFileFault::kNone;
}

double normOrStandIn(long long sumOfSquares) {
  const double norm = std::sqrt(static_cast<double>(sumOfSquares));
  return norm == 0.0 ? config::kZeroNormStandIn : norm;
}

}  // namespace

void buildTemplate(const int (&values)[config::kPatternElements], int orientation,
                   PatternTemplate& out) {
  int inverted[config::kPatternElements];
  int sum = 0;
  for (int i = 0; i < config::kPatternElements; ++i) {
    inverted[i] = 255 - values[i];
    sum += inverted[i];
  }
  const int mean = sum / config::kPatternElements;

  auto& colour = out.colour[orientation];
  long long colourSquares = 0;
  for (int i = 0; i < config::kPatternElements; ++i) {
    colour[i] = inverted[i] - mean;
    colourSquares += static_cast<long long>(colour[i]) * colour[i];
  }
  out.colourNorm[orientation] = normOrStandIn(colourSquares);
  out.narrowColour[orientation] = narrowTemplate(colour);

  auto& grey = out.greyLevel[orientation];
  long long greySquares = 0;
  for (int cell = 0; cell < config::kPatternCells; ++cell) {
    const int* t = &inverted[cell * kChannels];
    grey[cell] = (t[0] + t[1] + t[2]) / 3 - mean;
    greySquares += static_cast<long long>(grey[cell]) * grey[cell];
  }
  out.greyLevelNorm[orientation] = normOrStandIn(greySquares);
}

bool readPatternGrids(const std::string& path, std::array<PatternGrid, config::kOrientations>& out,
                      PatternFileFault* fault) {
  PatternFileFault found = PatternFileFault::kNone;
  const FilePtr file(std::fopen(path.c_str(), "r"));
  if (!file) found = PatternFileFault::kCannotOpen;
  for (int h = 0; h < config::kOrientations && found == PatternFileFault::kNone; ++h) {
    for (int k = 0; k < kChannels && found == PatternFileFault::kNone; ++k) {
      for (int r = 0; r < kSide && found == PatternFileFault::kNone; ++r) {
        for (int c = 0; c < kSide && found == PatternFileFault::kNone; ++c) {
          found = readValue(file.get(), out[h][(r * kSide + c) * kChannels + k]);
        }
      }
    }
  }
  if (fault != nullptr) *fault = found;
  return found == PatternFileFault::kNone;
}

bool readPatternFile(const std::string& path, PatternTemplate& out) {
  std::array<PatternGrid, config::kOrientations> grids{};
  if (!readPatternGrids(path, grids)) return false;
  for (int h = 0; h < config::kOrientations; ++h) {
    int values[config::kPatternElements];
    std::copy(grids[h].begin(), grids[h].end(), values);
    buildTemplate(values, h, out);
  }
  return true;
}

bool savePattern(const std::string& path,
                 const std::array<PatternGrid, config::kOrientations>& grids) {
  const FilePtr file(std::fopen(path.c_str(), "w"));
  if (!file) return false;
  bool ok = true;
  for (const PatternGrid& grid : grids) {
    for (int k = 0; k < kChannels; ++k) {
      for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
          ok = ok && std::fprintf(file.get(), "%4d", grid[(r * kSide + c) * kChannels + k]) > 0;
        }
        ok = ok && std::fputc('\n', file.get()) != EOF;
      }
    }
    ok = ok && std::fputc('\n', file.get()) != EOF;
  }
  return ok && std::fflush(file.get()) == 0;
}

bool makeOrientations(const std::uint8_t* cells, int channels,
                      std::array<PatternGrid, config::kOrientations>& out) {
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
          out[h][(r * kSide + c) * kChannels + k] =
              previous[(c * kSide + (kSide - 1 - r)) * kChannels + k];
        }
      }
    }
  }
  return true;
}

int PatternTable::load(const std::string& path) {
  int slot = 0;
  while (slot < config::kPatternSlots && used_[slot]) ++slot;
  if (slot == config::kPatternSlots) return -1;
  if (!readPatternFile(path, templates_[slot])) return -1;
  used_[slot] = true;
  ++count_;
  return slot;
}

int PatternTable::free(int slot) {
  if (!inUse(slot)) return -1;
  used_[slot] = false;
  --count_;
  return 1;
}

}  // namespace markers
