// Pattern files of any content: reading never misbehaves, a file that loads
// has 3072 values within the value bound (its templates stay within twice
// the bound, which keeps the correlation sums in the int range), and the
// same contents held in memory get the same answer and template.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz_input_file.h"
#include "markers/pattern_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInputFile file(data, size);
  if (!file.valid()) return 0;
  markers::PatternTable table;
  const int slot = table.load(file.path());
  markers::PatternTable fromMemory;
  const int memorySlot = fromMemory.loadBytes(std::span<const std::uint8_t>(data, size));
  if (memorySlot != slot) std::abort();
  if (slot == -1) {
    if (table.count() != 0 || fromMemory.count() != 0) std::abort();
    return 0;
  }
  if (fromMemory.pattern(0).colour != table.pattern(0).colour ||
      fromMemory.pattern(0).greyLevel != table.pattern(0).greyLevel)
    std::abort();
  if (slot != 0 || table.count() != 1) std::abort();
  const markers::PatternTemplate& pattern = table.pattern(0);
  for (const auto& orientation : pattern.colour) {
    for (int v : orientation) {
      if (v < -2 * markers::config::kMaxPatternValue || v > 2 * markers::config::kMaxPatternValue) std::abort();
    }
  }
  if (table.free(0) != 1 || table.free(0) != -1) std::abort();
  return 0;
}
