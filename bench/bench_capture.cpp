// What streaming costs the host's process, and how soon a frame becomes a
// pose, through the exports and a live 640 x 480 @ 30 virtual camera:
//   cpu/plugin/colour, cpu/plugin/grey   the process's CPU time while the
//       library streams (the host's thread idle), per 2 s of streaming
//   cpu/gst-launch                       the CPU time of a gst-launch-1.0
//       process running the same chain (the camera's source, the kit's
//       rate, conversion and scaling, an appsink of RGB), the reference
//   latency/adaptive                     from a new frame's arrival in the
//       frame buffer to the poses of both patterns (detection and result
//       query), over 150 frames of the scene camera
//
//   build-*/bench/bench_capture
//
// prints Google Benchmark's table (repetitions interleaved), then the
// medians: CPU milliseconds per second of streaming beside the reference
// and their ratio, and the latency's median, 99th percentile and maximum.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/virtual_source.h"
#include "plugin/UnityTobrel.h"
#include "tests/tracking/tracking_scene.h"

#include "bench_stream.h"
#include "bench_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRate = 30;
constexpr auto kWarmUp = 500ms;
constexpr auto kWindow = 2s;
// An RGB source, so that the conversions pass frames through and what is
// timed is the delivery.
const std::string kSource = "videotestsrc is-live=true pattern=ball ! video/x-raw,format=RGB";

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Time another process's threads have run, from /proc: each thread's
// schedstat gives it in nanoseconds (its stat only in clock ticks of 10 ms,
// too coarse for a window of seconds: 70 ms read as 60 or 80). -1 when
// unreadable.
double processCpuSeconds(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
  if (error) return -1.0;
  long long nanoseconds = 0;
  int threads = 0;
  for (const auto& task : tasks) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long running = 0;
    if (!(schedstat >> running)) continue;  // a thread that just ended
    nanoseconds += running;
    ++threads;
  }
  if (threads == 0) return -1.0;
  return static_cast<double>(nanoseconds) * 1e-9;
}

std::string modeText() { return std::to_string(kWidth) + "x" + std::to_string(kHeight) + "@" + std::to_string(kRate); }

// Streams a virtual camera through the exports until destroyed.
class PluginStream {
 public:
  PluginStream(const std::string& source, bool colour)
      : running_(bench_support::streamVirtualCamera(source, modeText(), colour)) {}
  ~PluginStream() {
    stopVideoStream();
    disconnectFromDevice();
    release();
  }
  bool running() const { return running_; }

 private:
  bool running_ = false;
};

// CPU seconds the library's streaming takes over the window, the host's
// thread asleep.
void pluginCpu(benchmark::State& state, bool colour) {
  for (auto _ : state) {
    PluginStream stream(kSource, colour);
    if (!stream.running()) {
      state.SkipWithError("the virtual camera did not stream");
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const double before = ownCpuSeconds();
    std::this_thread::sleep_for(kWindow);
    state.SetIterationTime(ownCpuSeconds() - before);
  }
}

// The same chain as the kit builds it for the camera, in a process of its own.
std::string referenceChain() {
  return capture::virtualSourceDescription(kSource) + " ! video/x-raw,width=" + std::to_string(kWidth) +
         ",height=" + std::to_string(kHeight) + ",framerate=" + std::to_string(kRate) +
         "/1 ! videoconvert ! videoscale ! video/x-raw,format=RGB,width=" + std::to_string(kWidth) +
         ",height=" + std::to_string(kHeight) + " ! appsink sync=false qos=false max-buffers=1 drop=true";
}

void gstLaunchCpu(benchmark::State& state) {
  // gst-launch takes the chain as separate words.
  std::vector<std::string> words{"gst-launch-1.0", "-q"};
  std::istringstream chain(referenceChain());
  for (std::string word; chain >> word;) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("gst-launch-1.0 cannot be started");
      return;
    }
    std::this_thread::sleep_for(kWarmUp);
    const double before = processCpuSeconds(pid);
    std::this_thread::sleep_for(kWindow);
    const double after = processCpuSeconds(pid);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (before < 0.0 || after < 0.0) {
      state.SkipWithError("gst-launch-1.0 ended early");
      return;
    }
    state.SetIterationTime(after - before);
  }
}

// The first bytes of the frame's top row: the scene camera's noise makes
// them differ from frame to frame.
std::array<unsigned char, 3 * 64> topRow() {
  std::array<unsigned char, 3 * 64> bytes{};
  getPixelsInBytes(0, 0, 64, 1, bytes.data());
  return bytes;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t i = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[i];
}

void latencyAdaptive(benchmark::State& state) {
  const std::string camera = tracking_test::writeSceneCamera();
  const std::string patterns[2] = {tracking_test::writePatternFile(0), tracking_test::writePatternFile(1)};
  constexpr int kFrames = 150;
  for (auto _ : state) {
    PluginStream stream("tobrelscenesrc noise=3", true);
    if (!stream.running() || !tracking_test::waitForFrame() || !initARToolkit(camera.c_str(), kWidth, kHeight) ||
        !loadPattern(patterns[0].c_str()) || !loadPattern(patterns[1].c_str())) {
      state.SkipWithError("no host run: scene camera or tracker set-up failed");
      return;
    }
    std::vector<double> latencies;
    auto last = topRow();
    double confidences[4];
    float positions[12], rotations[16], centres[8], corners[32];
    while (static_cast<int>(latencies.size()) < kFrames) {
      // A frame comes every 33 ms: one that has not come in a second will not.
      const auto deadline = Clock::now() + 1s;
      auto now = topRow();
      while (now == last && Clock::now() < deadline) {
        std::this_thread::yield();
        now = topRow();
      }
      if (now == last) {
        state.SkipWithError("the scene camera stopped");
        return;
      }
      const auto arrived = Clock::now();
      last = now;
      detectPatternsUsingAdaptiveThreshold(71, 7.0f, 0, false);
      for (int id = 0; id < 2; ++id) {
        getDetectionResultsByID(id, 0.5, 4, 80.0f, 0, confidences, positions, rotations, centres, corners);
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
    }
    cleanupARToolkit();
    state.SetIterationTime(percentile(latencies, 0.5) * 1e-3);
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["max_ms"] = percentile(latencies, 1.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::ArgumentsWithDefaults arguments(argc, argv);
  benchmark::Initialize(&arguments.argc, arguments.argv.data());
  if (benchmark::ReportUnrecognizedArguments(arguments.argc, arguments.argv.data())) return 1;

  const auto configure = [](benchmark::internal::Benchmark* b, int repetitions) {
    b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions)->UseManualTime();
  };
  constexpr int kCpuRepetitions = 5;
  configure(benchmark::RegisterBenchmark("cpu/gst-launch", gstLaunchCpu), kCpuRepetitions);
  configure(benchmark::RegisterBenchmark("cpu/plugin/colour", pluginCpu, true), kCpuRepetitions);
  configure(benchmark::RegisterBenchmark("cpu/plugin/grey", pluginCpu, false), kCpuRepetitions);
  configure(benchmark::RegisterBenchmark("latency/adaptive", latencyAdaptive), 3);

  bench_support::RatioReporter reporter(bench_support::RatioReporter::Pick::kMedian);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double window = std::chrono::duration<double>(kWindow).count();
  std::printf("\nmedians of interleaved repetitions; CPU per second of streaming %s\n", modeText().c_str());
  const auto reference = reporter.time("cpu/gst-launch");
  if (reference) std::printf("reference: cpu/gst-launch %8.2f ms/s\n", *reference / window);
  for (const char* name : {"cpu/plugin/colour", "cpu/plugin/grey"}) {
    const auto time = reporter.time(name);
    if (time && reference) {
      std::printf("  %-22s %8.2f ms/s  %6.2f x reference\n", name, *time / window, *time / *reference);
    }
  }
  for (const auto& [name, counters] : reporter.counters()) {
    std::printf("%s: median %.2f ms, p99 %.2f ms, max %.2f ms (medians over the repetitions)\n", name.c_str(),
                counters.at("p50_ms"), counters.at("p99_ms"), counters.at("max_ms"));
  }
  return 0;
}
