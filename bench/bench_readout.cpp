// The frame read-out's copies of a whole colour frame, each timed beside a
// reference measured in the same run: a memcpy of as many bytes as the call
// writes to the host's array. The benchmarks run the read-out's copy loops
// under a mutex, which is what the exports do with the frame buffer; the
// shared library hides those loops, so they come from tobrel_readout.
//
//   build-*/bench/bench_readout [--benchmark_min_time=1]
//
// prints Google Benchmark's table (repetitions interleaved across the
// benchmarks, with their mean, median, spread and minimum) and then one line
// per call, and per instruction-set path for the colour fills, with its
// median time, the reference's median time and their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "readout/readout_rows.h"

#include "bench_support.h"

namespace {

using tobrel::readout::colourTable;
using tobrel::readout::FrameBytes;

// The host's alpha, which no call may change.
constexpr float kAlpha = 0.5f;

struct FrameSize {
  int width, height;
};

// A colour frame of noise, with the mutex that guards it.
struct Frame {
  std::vector<std::uint8_t> bytes;
  FrameBytes view;
  std::mutex mutex;

  explicit Frame(FrameSize size) : bytes(static_cast<std::size_t>(3) * size.width * size.height) {
    std::mt19937 random(12345);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    view = FrameBytes{bytes.data(), size.width, size.height, 3};
  }
};

Frame& frameOf(FrameSize size) {
  static std::map<int, std::unique_ptr<Frame>> frames;
  auto& frame = frames[size.width * 100000 + size.height];
  if (!frame) frame = std::make_unique<Frame>(size);
  return *frame;
}

// Checks of the host array after the timed loop.
bool colourRowsMatch(const std::uint8_t* src, int pixels, const float* dest) {
  for (int i = 0; i < pixels; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (dest[4 * i + k] != colourTable[src[3 * i + k]]) return false;
    }
    if (dest[4 * i + 3] != kAlpha) return false;
  }
  return true;
}

void updateVideoImageColors(benchmark::State& state, FrameSize size, const tobrel::readout::SpreadPath& path) {
  Frame& frame = frameOf(size);
  std::vector<float> colours(static_cast<std::size_t>(4) * size.width * size.height, kAlpha);
  for (auto _ : state) {
    std::lock_guard lock(frame.mutex);
    benchmark::DoNotOptimize(tobrel::readout::fillColours(frame.view, size.width, colours.data(), path));
    benchmark::ClobberMemory();
  }
  if (!colourRowsMatch(frame.bytes.data(), size.width * size.height, colours.data())) {
    state.SkipWithError("colours differ from the frame");
  }
}

void updateVideoImageColors2(benchmark::State& state, FrameSize size, const tobrel::readout::SpreadPath& path) {
  Frame& frame = frameOf(size);
  const int half = size.width / 2;
  std::vector<float> left(static_cast<std::size_t>(4) * half * size.height, kAlpha);
  std::vector<float> right(left.size(), kAlpha);
  for (auto _ : state) {
    std::lock_guard lock(frame.mutex);
    benchmark::DoNotOptimize(tobrel::readout::fillStereoColours(frame.view, left.data(), right.data(), path));
    benchmark::ClobberMemory();
  }
  for (int row = 0; row < size.height; ++row) {
    const std::uint8_t* src = frame.bytes.data() + 3 * static_cast<std::size_t>(size.width) * row;
    const std::size_t d = 4 * static_cast<std::size_t>(half) * row;
    if (!colourRowsMatch(src, half, left.data() + d) || !colourRowsMatch(src + 3 * half, half, right.data() + d)) {
      state.SkipWithError("stereo colours differ from the frame");
      return;
    }
  }
}

void getPixels(benchmark::State& state, FrameSize size) {
  Frame& frame = frameOf(size);
  std::vector<float> out(frame.bytes.size());
  for (auto _ : state) {
    std::lock_guard lock(frame.mutex);
    benchmark::DoNotOptimize(tobrel::readout::readRegionColours(frame.view, 0, 0, size.width, size.height, out.data()));
    benchmark::ClobberMemory();
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != colourTable[frame.bytes[i]]) {
      state.SkipWithError("floats differ from the frame");
      return;
    }
  }
}

void getPixelsInBytes(benchmark::State& state, FrameSize size) {
  Frame& frame = frameOf(size);
  std::vector<std::uint8_t> out(frame.bytes.size());
  for (auto _ : state) {
    std::lock_guard lock(frame.mutex);
    benchmark::DoNotOptimize(tobrel::readout::readRegionBytes(frame.view, 0, 0, size.width, size.height, out.data()));
    benchmark::ClobberMemory();
  }
  if (out != frame.bytes) state.SkipWithError("bytes differ from the frame");
}

void referenceMemcpy(benchmark::State& state, std::size_t bytes) {
  std::vector<std::uint8_t> src(bytes, 0x5A), dest(bytes);
  for (auto _ : state) {
    std::memcpy(dest.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  if (dest != src) state.SkipWithError("memcpy lost bytes");
}

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

struct Case {
  std::string name;       // of the call's benchmark
  std::string reference;  // of its memcpy, shared by the paths of one call and size
  std::size_t bytesWritten;
};

}  // namespace

int main(int argc, char** argv) {
  bench_support::ArgumentsWithDefaults arguments(argc, argv);
  benchmark::Initialize(&arguments.argc, arguments.argv.data());
  if (benchmark::ReportUnrecognizedArguments(arguments.argc, arguments.argv.data())) return 1;

  using tobrel::readout::SpreadPath;
  using Fill = void (*)(benchmark::State&, FrameSize, const SpreadPath&);
  using Region = void (*)(benchmark::State&, FrameSize);
  struct Export {
    const char* name;
    Fill fill;                  // a colour fill, timed on every spread path,
    Region region;              // or a region read-out
    std::size_t bytesPerPixel;  // written to the host's array
  };
  const Export exports[] = {
      {"updateVideoImageColors", updateVideoImageColors, nullptr, 12},
      {"updateVideoImageColors2", updateVideoImageColors2, nullptr, 12},
      {"getPixels", nullptr, getPixels, 12},
      {"getPixelsInBytes", nullptr, getPixelsInBytes, 3},
  };
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)
        ->Repetitions(bench_support::kRepetitions)
        ->ComputeStatistics("min", smallest)
        ->DisplayAggregatesOnly(true);
  };
  std::vector<Case> cases;
  for (const FrameSize size : {FrameSize{640, 480}, FrameSize{1920, 1080}}) {
    for (const Export& e : exports) {
      const std::string name =
          std::string(e.name) + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
      // A stereo frame of odd width writes one column less; both sizes are even.
      const std::size_t bytes = e.bytesPerPixel * size.width * size.height;
      const std::string reference = name + "/memcpy";
      configure(benchmark::RegisterBenchmark(reference.c_str(), referenceMemcpy, bytes));
      if (e.region != nullptr) {
        configure(benchmark::RegisterBenchmark(name.c_str(), e.region, size));
        cases.push_back({name, reference, bytes});
        continue;
      }
      for (const SpreadPath& path : tobrel::readout::spreadPaths()) {
        const std::string pathName = name + "/" + path.name;
        configure(benchmark::RegisterBenchmark(pathName.c_str(), e.fill, size, path));
        cases.push_back({pathName, reference, bytes});
      }
    }
  }

  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nmedians of %d interleaved repetitions; the library fills on the %s path\n",
              bench_support::kRepetitions, tobrel::readout::fastestSpreadPath().name);
  std::printf("%-40s %12s %12s %12s %7s\n", "call", "bytes", "call (us)", "memcpy (us)", "ratio");
  for (const Case& c : cases) {
    const auto call = reporter.time(c.name);
    const auto reference = reporter.time(c.reference);
    if (!call || !reference) continue;
    std::printf("%-40s %12zu %12.1f %12.1f %7.2f\n", c.name.c_str(), c.bytesWritten, *call, *reference,
                *call / *reference);
  }
  return 0;
}
