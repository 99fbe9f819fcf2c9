// Pattern matching of one sampled marker against 1, 10 and 50 loaded
// patterns, each timed beside a reference measured in the same run on the
// same input: the colour correlation written out as ARToolKit states it,
// one int product after the other for every element of every orientation.
// Then each correlation kernel this processor runs, over the 200
// templates of 50 patterns.
//
//   build-*/bench/bench_markers_matching [--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true]
//
// prints Google Benchmark's table, then per pattern count the time per
// marker of matchPattern and of the reference and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "markers/correlation.h"
#include "markers/matching.h"
#include "markers/pattern_file.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/markers/reference_matching.h"

#include "bench_support.h"

namespace {

using markers::testing_support::referenceMatch;

constexpr int kMaxPatterns = 50;
constexpr int kPatternCounts[] = {1, 10, 50};

// Random two-tone patterns, one file each, and a sampled marker showing the
// last of them turned twice, with sampling noise.
struct PatternSet {
  explicit PatternSet(const markers::testing_support::ScratchDir& scratch) {
    std::mt19937 random(7);
    for (int p = 0; p < kMaxPatterns; ++p) {
      std::uint8_t cells[markers::config::kPatternCells];
      for (std::uint8_t& cell : cells) cell = random() % 2 ? 230 : 25;
      std::array<markers::PatternGrid, markers::config::kOrientations> grids;
      markers::makeOrientations(cells, 1, grids);
      const std::string path = scratch.file("pattern" + std::to_string(p) + ".patt");
      markers::savePattern(path, grids);
      files.push_back(path);
      if (p + 1 == kMaxPatterns) sampledLast = grids[2];
    }
    for (std::uint8_t& v : sampledLast)
      v = static_cast<std::uint8_t>(std::clamp(v + static_cast<int>(random() % 41) - 20, 0, 255));
  }
  std::vector<std::string> files;
  markers::PatternGrid sampledLast{};
};

// The last `count` patterns loaded into a table: the sampled marker shows
// the one in its last slot.
void loadTable(const PatternSet& set, int count, markers::PatternTable& table) {
  for (int p = kMaxPatterns - count; p < kMaxPatterns; ++p) table.load(set.files[p]);
}

using Matcher = markers::PatternMatch (*)(const markers::PatternGrid&, const markers::PatternTable&);

void match(benchmark::State& state, const PatternSet* set, int count, Matcher matcher) {
  auto table = std::make_unique<markers::PatternTable>();
  loadTable(*set, count, *table);
  markers::PatternMatch result;
  for (auto _ : state) {
    result = matcher(set->sampledLast, *table);
    benchmark::DoNotOptimize(result);
  }
  const markers::PatternMatch expected = referenceMatch(set->sampledLast, *table);
  if (result.id != count - 1 || result.dir != 2 || result.cf < 0.8 || result.id != expected.id ||
      result.dir != expected.dir || result.cf != expected.cf) {
    state.SkipWithError("wrong match");
  }
}

// One kernel over every orientation of 50 patterns, as matching runs it.
void correlateAll(benchmark::State& state, const PatternSet* set, markers::CorrelationKernel kernel) {
  auto table = std::make_unique<markers::PatternTable>();
  loadTable(*set, kMaxPatterns, *table);
  markers::NarrowElements sample;
  std::array<int, markers::kCorrelationLength> wideSample;
  for (int i = 0; i < markers::kCorrelationLength; ++i) {
    wideSample[i] = 128 - set->sampledLast[i];
    sample.values[i] = static_cast<std::int16_t>(wideSample[i]);
  }
  long long total = 0;
  for (auto _ : state) {
    total = 0;
    for (int slot = 0; slot < kMaxPatterns; ++slot) {
      for (const markers::NarrowTemplate& t : table->pattern(slot).narrowColour) total += kernel(sample, t.elements);
    }
    benchmark::DoNotOptimize(total);
  }
  long long expected = 0;
  for (int slot = 0; slot < kMaxPatterns; ++slot) {
    for (const auto& t : table->pattern(slot).colour) expected += markers::correlateWide(wideSample, t);
  }
  if (total != expected) state.SkipWithError("kernel sum differs from the int sum");
}

std::string matchName(int count) { return "matchPattern/" + std::to_string(count) + "patterns"; }

}  // namespace

int main(int argc, char** argv) {
  bench_support::ArgumentsWithDefaults arguments(argc, argv);
  benchmark::Initialize(&arguments.argc, arguments.argv.data());
  if (benchmark::ReportUnrecognizedArguments(arguments.argc, arguments.argv.data())) return 1;
  const markers::testing_support::ScratchDir scratch;
  const PatternSet set(scratch);
  for (int count : kPatternCounts) {
    bench_support::medianOfRepetitions(
        benchmark::RegisterBenchmark(matchName(count).c_str(), match, &set, count, &markers::matchPattern));
    bench_support::medianOfRepetitions(
        benchmark::RegisterBenchmark((matchName(count) + "/reference").c_str(), match, &set, count, &referenceMatch));
  }
  for (const markers::NamedCorrelationKernel& k : markers::correlationKernels()) {
    bench_support::medianOfRepetitions(
        benchmark::RegisterBenchmark((std::string("correlate200/") + k.name).c_str(), correlateAll, &set, k.kernel));
  }

  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nmedians of %d interleaved repetitions\n", bench_support::kRepetitions);

  std::printf("\n%-28s %14s %16s %7s\n", "patterns", "match (us)", "reference (us)", "ratio");
  for (int count : kPatternCounts) {
    const auto fast = reporter.time(matchName(count));
    const auto reference = reporter.time(matchName(count) + "/reference");
    if (!fast || !reference) continue;
    std::printf("%-28s %14.2f %16.2f %7.2f\n", matchName(count).c_str(), *fast, *reference, *fast / *reference);
  }
  return 0;
}
