// What the benchmarks share: a console reporter that also keeps each
// benchmark's time for the ratio lines printed after Google Benchmark's
// table.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench_support {

// Repetitions of each benchmark, run interleaved with the other benchmarks'
// (see ArgumentsWithDefaults), so that a slow spell of the machine spreads
// over all of them instead of falling on one.
inline constexpr int kRepetitions = 9;

// The command line with this project's defaults in front, which the user's
// own arguments override: repetitions interleaved in random order.
struct ArgumentsWithDefaults {
  ArgumentsWithDefaults(int count, char** given) {
    argv.push_back(given[0]);
    argv.push_back(interleave.data());
    for (int i = 1; i < count; ++i) argv.push_back(given[i]);
    argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
  }
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> argv;
  int argc = 0;
};

// Makes a registered benchmark run `repetitions` times (interleaved with the
// others' by ArgumentsWithDefaults) and show their aggregates, whose median
// RatioReporter takes; a bare run so never rests on one repetition.
inline benchmark::internal::Benchmark* medianOfRepetitions(benchmark::internal::Benchmark* b,
                                                           int repetitions = kRepetitions,
                                                           benchmark::TimeUnit unit = benchmark::kMicrosecond) {
  return b->Unit(unit)->Repetitions(repetitions)->DisplayAggregatesOnly(true);
}

// Prints the runs as the console reporter does and keeps, per registered
// name, the real time per iteration in the benchmark's unit. With
// repetitions the fastest run (the one least disturbed by other work on the
// machine) or the median stands for the benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Pick { kFastest, kMedian };

  explicit RatioReporter(Pick pick = Pick::kFastest) : pick_(pick) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      Times& times = times_[run.run_name.function_name];
      if (run.run_type == Run::RT_Iteration) {
        if (run.iterations > 0) times.iterations.push_back(run.GetAdjustedRealTime());
        for (const auto& [counter, value] : run.counters) times.counters[counter].push_back(value);
      } else if (run.aggregate_name == "min") {
        times.min = run.GetAdjustedRealTime();
      } else if (run.aggregate_name == "median") {
        times.median = run.GetAdjustedRealTime();
        for (const auto& [counter, value] : run.counters) times.medianCounters[counter] = value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Nothing for a benchmark that did not run or failed.
  // Per benchmark with user counters, each counter's median over the
  // repetitions.
  std::map<std::string, std::map<std::string, double>> counters() const {
    std::map<std::string, std::map<std::string, double>> medians;
    for (const auto& [name, times] : times_) {
      // Shown as aggregates only, the repetitions arrive as their median.
      for (const auto& [counter, value] : times.medianCounters) medians[name][counter] = value;
      for (auto [counter, values] : times.counters) {
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        medians[name][counter] = *middle;
      }
    }
    return medians;
  }

  std::optional<double> time(const std::string& name) const {
    const auto found = times_.find(name);
    if (found == times_.end()) return std::nullopt;
    const Times& times = found->second;
    std::vector<double> values = times.iterations;
    if (pick_ == Pick::kMedian) {
      if (times.median) return times.median;
      if (values.empty()) return std::nullopt;
      const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
      std::nth_element(values.begin(), middle, values.end());
      return *middle;
    }
    if (times.min) values.push_back(*times.min);
    if (values.empty()) return std::nullopt;
    return *std::min_element(values.begin(), values.end());
  }

 private:
  struct Times {
    std::vector<double> iterations;
    std::map<std::string, std::vector<double>> counters;
    std::optional<double> min;
    std::optional<double> median;
    std::map<std::string, double> medianCounters;
  };
  Pick pick_;
  std::map<std::string, Times> times_;
};

// The process's CPU time (every thread's), for benchmarks whose work runs
// on a pool of threads.
class ProcessCpuClock {
 public:
  double seconds() const {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }
};

}  // namespace bench_support
