// Pattern files of any content: reading never misbehaves, and a file that
// loads has 3072 values within the value bound (its templates stay within
// twice the bound, which keeps the correlation sums in the int range).
#include <cstdint>
#include <cstdlib>

#include "fuzz_input_file.h"
#include "markers/pattern_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzInputFile file(data, size);
  if (!file.valid()) return 0;
  markers::PatternTable table;
  const int slot = table.load(file.path());
  if (slot == -1) {
    if (table.count() != 0) std::abort();
    return 0;
  }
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
