// What making every export safe from any thread costs a host on one thread:
// the exports that capture, set up or track take one timed mutex, never
// contended there.
//   exportLock         the reference: try_lock and unlock of a
//                      std::timed_mutex, as each such export takes it
//                      when no other thread holds it
//   trackingModeExport tobrelTrackingMode(), the cheapest locked export:
//                      the lock, the exception guard and a field read
//   resultsExport      getDetectionResultsByID with nothing detected, as a
//                      host asks once per pattern and frame
// A host frame makes a detection and one result query per pattern: with
// two patterns three locked exports, against a frame of about 600 us
// (bench_tracking's hostFrame).
#include <chrono>
#include <cstdio>
#include <mutex>

#include "bench/bench_support.h"
#include "plugin/UnityTobrel.h"

namespace {

void exportLock(benchmark::State& state) {
  std::timed_mutex mutex;
  for (auto _ : state) {
    std::unique_lock lock(mutex, std::defer_lock);
    benchmark::DoNotOptimize(lock.try_lock() ||
                             lock.try_lock_until(std::chrono::system_clock::now() + std::chrono::seconds(15)));
  }
}

void trackingModeExport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tobrelTrackingMode());
  if (tobrelTrackingMode() != 0) state.SkipWithError("the tracking mode is not the exact one");
}

void resultsExport(benchmark::State& state) {
  double confidences[2];
  float positions[6], rotations[8], centres[4], corners[16];
  int found = 0;
  for (auto _ : state) {
    found += getDetectionResultsByID(0, 0.5, 2, 80.0f, 0, confidences, positions, rotations, centres, corners);
    benchmark::ClobberMemory();
  }
  if (found != 0) state.SkipWithError("results without a detection");
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::ArgumentsWithDefaults arguments(argc, argv);
  benchmark::Initialize(&arguments.argc, arguments.argv.data());
  if (benchmark::ReportUnrecognizedArguments(arguments.argc, arguments.argv.data())) return 1;
  const char* names[] = {"exportLock", "trackingModeExport", "resultsExport"};
  void (*const bodies[])(benchmark::State&) = {exportLock, trackingModeExport, resultsExport};
  for (int i = 0; i < 3; ++i) {
    benchmark::RegisterBenchmark(names[i], bodies[i])
        ->Unit(benchmark::kNanosecond)
        ->Repetitions(bench_support::kRepetitions)
        ->DisplayAggregatesOnly(true);
  }
  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto base = reporter.time(names[0]);
  if (!base) return 1;
  std::printf("\nmedians of %d interleaved repetitions\nreference: %s, %.1f ns\n", bench_support::kRepetitions,
              names[0], *base);
  for (int i = 1; i < 3; ++i) {
    if (const auto time = reporter.time(names[i])) {
      std::printf("  %-20s %8.1f ns  %6.2f x reference\n", names[i], *time, *time / *base);
    }
  }
  return 0;
}
