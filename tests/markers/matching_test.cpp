#include "markers/matching.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "marker_fixtures.h"
#include "markers/correlation.h"
#include "reference_matching.h"

namespace markers {
namespace {

using testing_support::patternText;
using testing_support::quadrantPatternText;
using testing_support::referenceMatch;
using testing_support::ScratchDir;

// The sampled grid of orientation h of the quadrant pattern, with an
// optional change of contrast.
PatternGrid quadrantGrid(int h, int dark = 0, int light = 255) {
  PatternGrid grid{};
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      int rr = r, cc = c;
      for (int turn = 0; turn < h; ++turn) {  // T(h+1)[r][c] = T(h)[c][15 - r]
        const int nr = cc, nc = 15 - rr;
        rr = nr;
        cc = nc;
      }
      const auto v = static_cast<std::uint8_t>(rr < 8 && cc < 8 ? dark : light);
      for (int k = 0; k < 3; ++k) grid[(r * 16 + c) * 3 + k] = v;
    }
  }
  return grid;
}

TEST(Matching, EachOrientationOfTheTemplateIsFound) {
  ScratchDir dir;
  PatternTable table;
  ASSERT_EQ(table.load(dir.write("q.patt", quadrantPatternText())), 0);
  for (int h = 0; h < 4; ++h) {
    const PatternMatch match = matchPattern(quadrantGrid(h, 40, 220), table);
    EXPECT_EQ(match.id, 0);
    EXPECT_EQ(match.dir, h);
    EXPECT_NEAR(match.cf, 1.0, 1e-4);  // contrast hardly matters (integer means)
  }
}

TEST(Matching, TiesGoToTheLowestSlotAndOrientation) {
  ScratchDir dir;
  PatternTable table;
  // Slot 0: a vertical stripe pattern that matches orientations 0 and 2
  // equally (it is symmetric under a half turn).
  const std::string stripes = patternText([](int, int c) { return c < 4 || c >= 12 ? 0 : 255; });
  ASSERT_EQ(table.load(dir.write("s.patt", stripes)), 0);
  ASSERT_EQ(table.load(dir.file("s.patt")), 1);
  PatternGrid grid{};
  for (int cell = 0; cell < 256; ++cell) {
    const int c = cell % 16;
    for (int k = 0; k < 3; ++k) grid[cell * 3 + k] = c < 4 || c >= 12 ? 0 : 255;
  }
  const PatternMatch match = matchPattern(grid, table);
  EXPECT_EQ(match.id, 0);
  EXPECT_EQ(match.dir, 0);
  EXPECT_NEAR(match.cf, 1.0, 1e-12);
  // After freeing slot 0 the copy in slot 1 wins.
  ASSERT_EQ(table.free(0), 1);
  EXPECT_EQ(matchPattern(grid, table).id, 1);
}

TEST(Matching, UniformNoPatternAndNegativeCorrelation) {
  ScratchDir dir;
  PatternTable table;
  PatternGrid uniform;
  uniform.fill(90);
  PatternMatch m = matchPattern(uniform, table);
  EXPECT_EQ(m.id, 0);
  EXPECT_EQ(m.dir, 0);
  EXPECT_EQ(m.cf, -1.0);
  // No pattern loaded: nothing correlates.
  m = matchPattern(quadrantGrid(0), table);
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.dir, -1);
  EXPECT_EQ(m.cf, 0.0);
  // A centred square, the same in every orientation, against its inverse:
  // the correlation is -1 everywhere, which is no match.
  const auto centre = [](int r, int c) { return r >= 4 && r < 12 && c >= 4 && c < 12; };
  ASSERT_EQ(table.load(dir.write("centre.patt", patternText([&](int r, int c) { return centre(r, c) ? 0 : 255; }))), 0);
  PatternGrid inverted{};
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      for (int k = 0; k < 3; ++k) inverted[(r * 16 + c) * 3 + k] = centre(r, c) ? 255 : 0;
    }
  }
  m = matchPattern(inverted, table);
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.cf, 0.0);
}

// --- The vector kernels against the int sum --------------------------------

using Elements = std::array<int, kCorrelationLength>;

NarrowElements narrowed(const Elements& wide) {
  NarrowElements narrow;
  for (int i = 0; i < kCorrelationLength; ++i) narrow.values[i] = static_cast<std::int16_t>(wide[i]);
  return narrow;
}

// The sum of the products in 64 bits, wrapped to 32 as an int sum wraps.
int wrappedSum(const Elements& a, const Elements& b) {
  long long sum = 0;
  for (int i = 0; i < kCorrelationLength; ++i) sum += static_cast<long long>(a[i]) * b[i];
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned long long>(sum)));
}

struct KernelCase {
  const char* name;
  // Element i of the sample (within -255..255, as centred samples are) and
  // of the template (any 16-bit value).
  int (*sample)(int i, std::mt19937& random);
  int (*templ)(int i, std::mt19937& random);
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class CorrelationKernels : public testing::TestWithParam<KernelCase> {};

TEST_P(CorrelationKernels, EveryKernelGivesTheIntSum) {
  std::mt19937 random(11);
  const auto kernels = correlationKernels();
  ASSERT_GE(kernels.size(), 1u);
  EXPECT_STREQ(kernels.front().name, "portable");
  EXPECT_EQ(fastestCorrelationKernel(), kernels.back().kernel);
  for (int round = 0; round < 20; ++round) {
    Elements a, b;
    for (int i = 0; i < kCorrelationLength; ++i) {
      a[i] = GetParam().sample(i, random);
      b[i] = GetParam().templ(i, random);
    }
    const int expected = wrappedSum(a, b);
    EXPECT_EQ(correlateWide(a, b), expected);
    const NarrowTemplate t = narrowTemplate(b);
    ASSERT_TRUE(t.usable);
    const NarrowElements sample = narrowed(a);
    for (const NamedCorrelationKernel& k : kernels) {
      EXPECT_EQ(k.kernel(sample, t.elements), expected) << k.name << ", round " << round;
    }
  }
}

constexpr int kInt16Min = std::numeric_limits<std::int16_t>::min();
constexpr int kInt16Max = std::numeric_limits<std::int16_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Inputs, CorrelationKernels,
    testing::Values(KernelCase{"PatternValues", [](int, std::mt19937& r) { return static_cast<int>(r() % 511) - 255; },
                               [](int, std::mt19937& r) { return static_cast<int>(r() % 511) - 255; }},
                    // Every pair sum at its largest: the int sum leaves the int range
                    // and wraps.
                    KernelCase{"ExtremesOfOneSign", [](int, std::mt19937&) { return -255; },
                               [](int, std::mt19937&) { return kInt16Min; }},
                    KernelCase{"ExtremesAlternating", [](int i, std::mt19937&) { return i % 2 ? 255 : -255; },
                               [](int i, std::mt19937&) { return i % 3 ? kInt16Max : kInt16Min; }},
                    KernelCase{"WideTemplateValues",
                               [](int, std::mt19937& r) { return static_cast<int>(r() % 511) - 255; },
                               [](int, std::mt19937& r) { return static_cast<int>(r() % 65536) + kInt16Min; }},
                    // A single element set: a lane or horizontal-sum slip shows.
                    KernelCase{"OneElementPerPosition", [](int i, std::mt19937&) { return i + 1 < 256 ? i + 1 : 255; },
                               [](int i, std::mt19937&) { return i % 97 == 5 ? 1000 + i : 0; }}),
    [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

TEST(NarrowTemplate, IsUsableOnlyWhenEveryElementFitsSixteenBits) {
  Elements wide{};
  wide[0] = kInt16Min;
  wide[767] = kInt16Max;
  NarrowTemplate t = narrowTemplate(wide);
  ASSERT_TRUE(t.usable);
  EXPECT_EQ(t.elements.values[0], kInt16Min);
  EXPECT_EQ(t.elements.values[767], kInt16Max);
  for (int outside : {kInt16Max + 1, kInt16Min - 1, 1 << 20}) {
    wide[400] = outside;
    EXPECT_FALSE(narrowTemplate(wide).usable) << outside;
  }
}

// The matcher with the fastest kernel against the int correlation over
// random tables (some slots freed) and random, two-tone, noisy and uniform
// samples: the same ids, directions and confidences to the bit.
TEST(Matching, AgreesWithTheIntCorrelationToTheBit) {
  ScratchDir dir;
  std::mt19937 random(5);
  PatternTable table;
  std::vector<std::array<PatternGrid, 4>> loaded;
  for (int p = 0; p < 50; ++p) {
    std::array<PatternGrid, 4> grids;
    for (PatternGrid& g : grids) {
      for (std::uint8_t& v : g) v = p % 3 == 0 ? (random() % 2 ? 255 : 0) : random() % 256;
    }
    const std::string path = dir.file("p" + std::to_string(p) + ".patt");
    ASSERT_TRUE(savePattern(path, grids));
    ASSERT_EQ(table.load(path), p);
    loaded.push_back(grids);
  }
  ASSERT_EQ(table.free(3), 1);
  ASSERT_EQ(table.free(31), 1);
  int matched = 0;
  for (int round = 0; round < 400; ++round) {
    PatternGrid sample;
    const int kind = round % 4;
    const auto& source = loaded[random() % loaded.size()][random() % 4];
    for (int i = 0; i < 768; ++i) {
      switch (kind) {
        case 0: sample[i] = static_cast<std::uint8_t>(random() % 256); break;
        case 1:
          sample[i] = static_cast<std::uint8_t>(std::clamp(source[i] + static_cast<int>(random() % 81) - 40, 0, 255));
          break;
        case 2: sample[i] = random() % 2 ? 255 : 0; break;
        default: sample[i] = static_cast<std::uint8_t>(round % 256); break;
      }
    }
    const PatternMatch fast = matchPattern(sample, table);
    const PatternMatch reference = referenceMatch(sample, table);
    ASSERT_EQ(fast.id, reference.id) << "round " << round;
    ASSERT_EQ(fast.dir, reference.dir) << "round " << round;
    ASSERT_EQ(fast.cf, reference.cf) << "round " << round;
    matched += fast.id >= 0 && fast.cf > 0.8;
  }
  EXPECT_GT(matched, 50);  // the noisy copies of loaded patterns are found
}

// The pattern loader's extreme values (+-kMaxPatternValue) give templates
// within +-2 kMaxPatternValue, which the 16-bit kernels take exactly.
TEST(Matching, ExtremePatternValuesStayOnTheSixteenBitPath) {
  static_assert(2 * config::kMaxPatternValue <= std::numeric_limits<std::int16_t>::max());
  ScratchDir dir;
  PatternTable table;
  const int v = config::kMaxPatternValue;
  const std::string extremes = patternText([v](int r, int c) { return (r * 7 + c * 3) % 5 < 2 ? -v : v; });
  const std::string oneSided = patternText([v](int r, int c) { return r == 0 && c == 0 ? -v : v; });
  ASSERT_EQ(table.load(dir.write("extremes.patt", extremes)), 0);
  ASSERT_EQ(table.load(dir.write("one-sided.patt", oneSided)), 1);
  for (int slot = 0; slot < 2; ++slot) {
    for (const NarrowTemplate& t : table.pattern(slot).narrowColour) EXPECT_TRUE(t.usable) << slot;
  }
  std::mt19937 random(9);
  for (int round = 0; round < 100; ++round) {
    PatternGrid sample;
    for (std::uint8_t& value : sample)
      value = round % 2 ? static_cast<std::uint8_t>(random() % 256) : (random() % 2 ? 255 : 0);
    const PatternMatch fast = matchPattern(sample, table);
    const PatternMatch reference = referenceMatch(sample, table);
    ASSERT_EQ(fast.id, reference.id) << round;
    ASSERT_EQ(fast.dir, reference.dir) << round;
    ASSERT_EQ(fast.cf, reference.cf) << round;
  }
}

}  // namespace
}  // namespace markers
