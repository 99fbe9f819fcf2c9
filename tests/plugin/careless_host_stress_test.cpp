// A careless host: every export called at random from four threads at once
// (as a C# task beside Unity's main thread would), in any order and state,
// for TOBREL_STRESS_SECONDS (default 10; scripts/test.sh gives the sanitizer
// builds 60). Nothing may fault (AddressSanitizer), race (ThreadSanitizer),
// hang (the test ends), print, or answer outside its domain; afterwards a
// host on one thread runs as ever.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/path_text.h"
#include "plugin/UnityTobrel.h"
#include "tests/support/virtual_camera.h"

namespace {

using namespace tobrel::test;

// The largest mode of the cameras below: every host array is sized for it.
constexpr int kMaxWidth = 160;
constexpr int kMaxHeight = 120;
// The most results getDetectionResultsByID is asked for; the result arrays hold 3, 4, 2 or 8
// floats for each of them.
constexpr int kMaxResults = 4;

// Text that does not begin with a number makes std::stoi throw, which fails the test before any
// thread starts.
std::chrono::seconds stressDuration() {
  const std::optional<std::string> seconds = platform::environmentVariable("TOBREL_STRESS_SECONDS");
  return std::chrono::seconds(seconds ? std::stoi(*seconds) : 10);
}

std::string dataFile(const std::string& name) { return std::string(TOBREL_DATA_DIR_FOR_TESTS) + "/" + name; }

// A file that cannot be opened gives an empty vector, not an error, so the test asserts that both
// files have bytes.
std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The arrays one thread hands the exports, each as large as any call of
// the stress may write, and what it found wrong.
struct HostThread {
  // A fixed seed repeats a thread's sequence of draws from run to run; how the four threads
  // interleave still varies.
  explicit HostThread(unsigned seed) : random(seed) {}

  std::mt19937 random;
  // Four floats a pixel, 76800 in all, for the largest mode; drawAdaptiveThresholdImage writes
  // here as well as updateVideoImageColors.
  std::vector<float> colours = std::vector<float>(4 * kMaxWidth * kMaxHeight);
  // Each half takes 38400 floats, so left and right together hold one full picture.
  std::vector<float> left = std::vector<float>(4 * kMaxWidth * kMaxHeight / 2);
  std::vector<float> right = std::vector<float>(4 * kMaxWidth * kMaxHeight / 2);
  // Regions are drawn at most 16 by 16 with three channels, 768 values; raising the draw in
  // getPixels or getPixelsInBytes means raising this too.
  std::vector<float> region = std::vector<float>(3 * 16 * 16);
  std::vector<unsigned char> regionBytes = std::vector<unsigned char>(3 * 16 * 16);
  std::array<double, kMaxResults> confidences{};
  std::array<float, 3 * kMaxResults> positions{};
  std::array<float, 4 * kMaxResults> rotations{};
  std::array<float, 2 * kMaxResults> centres{};
  std::array<float, 8 * kMaxResults> corners{};
  char text[256] = {};
  int size[2] = {0, 0};
  int modeData[3] = {0, 0, 0};
  float rgb[3] = {0, 0, 0};
  std::vector<std::string> faults;

  // Both bounds are inclusive, so pick(0, 2) can index an array of three.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  // Faults are kept with their thread, without a lock, and reported after the join. Only the first
  // 20 are stored, so a fault repeated for the whole duration cannot grow the list without end.
  void expect(bool holds, const char* what) {
    if (!holds && faults.size() < 20) faults.push_back(what);
  }
};

// A board of the three patterns side by side, named by their full paths,
// in the temporary folder.
std::string writeBoard(const std::vector<std::string>& patterns) {
  // The process id keeps test processes running side by side from overwriting or removing each
  // other's board.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tobrel-careless-board-" + std::to_string(platform::processId()) + ".dat"))
                               .string();
  std::ofstream file(path);
  file << patterns.size() << "\n";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // The three rows of four are an identity rotation with a shift along the first axis: 0, 120
    // and 240 for the three patterns.
    file << patterns[i] << "\n80\n0 0\n1 0 0 " << 120.0 * static_cast<double>(i) << "\n0 1 0 0\n0 0 1 0\n";
  }
  // The stream's destructor flushes and closes the file on return, so the board is complete before
  // a caller can load it.
  return path;
}

// Members are initialised in the order declared: the bytes need the paths above them, and the
// board needs the patterns. The threads share one const object; a copy would delete the board
// under the original.
struct Files {
  std::string camera = dataFile("camera_640x480.dat");
  std::vector<std::string> patterns = {dataFile("patterns/tobrel-a.patt"), dataFile("patterns/tobrel-b.patt"),
                                       dataFile("patterns/tobrel-c.patt")};
  std::vector<unsigned char> cameraBytes = fileBytes(camera);
  std::vector<unsigned char> patternBytes = fileBytes(patterns[0]);
  std::string board = writeBoard(patterns);
  ~Files() {
    std::error_code ignored;
    // The overload with an error code does not throw for a file that is already gone; an exception
    // leaving a destructor would end the program.
    std::filesystem::remove(board, ignored);
  }
};

using Call = std::function<void(HostThread&, const Files&)>;

// One entry per export: a call with arguments drawn from its whole domain
// (out-of-range indices and coordinates included), and a check of its answer.
std::vector<Call> everyExport() {
  const auto boolean = [](bool value) { return value == true || value == false; };
  return {
      [](HostThread& t, const Files&) { t.expect(init() || true, "init"); },
      [](HostThread&, const Files&) { release(); },
      [](HostThread& t, const Files&) { t.expect(nrOfDevices() >= -1, "nrOfDevices"); },
      [=](HostThread& t, const Files&) { t.expect(boolean(getDeviceInfo(t.pick(-1, 3), t.text)), "getDeviceInfo"); },
      [=](HostThread& t, const Files&) {
        // The three virtual cameras take indices 0 to 2, so -1 and 3 try both sides of the range.
        t.expect(boolean(connectToDevice(t.pick(-1, 3), t.size)), "connectToDevice");
      },
      [](HostThread& t, const Files&) { t.expect(nrOfSupportedModes() >= -1, "nrOfSupportedModes"); },
      [=](HostThread& t, const Files&) { t.expect(boolean(getModeInfo(t.pick(-1, 2), t.text)), "getModeInfo"); },
      [=](HostThread& t, const Files&) { t.expect(boolean(getModeData(t.pick(-1, 2), t.modeData)), "getModeData"); },
      [=](HostThread& t, const Files&) { t.expect(boolean(setMode(t.pick(-1, 2), t.size)), "setMode"); },
      [=](HostThread& t, const Files&) { t.expect(boolean(disconnectFromDevice()), "disconnectFromDevice"); },
      [=](HostThread& t, const Files&) { t.expect(boolean(grabImage(t.pick(0, 2))), "grabImage"); },
      [=](HostThread& t, const Files&) { t.expect(boolean(startVideoStream(t.pick(0, 1))), "startVideoStream"); },
      [](HostThread&, const Files&) { stopVideoStream(); },
      [](HostThread& t, const Files&) { getPixel(t.pick(-2, kMaxWidth + 2), t.pick(-2, kMaxHeight + 2), t.rgb); },
      [](HostThread& t, const Files&) {
        // A region may start outside the picture or run over its edge: 16 columns from 150 would
        // end at 166 in a picture 160 wide. Widths and heights of -1 and 0 are drawn too.
        getPixels(t.pick(-2, kMaxWidth), t.pick(-2, kMaxHeight), t.pick(-1, 16), t.pick(-1, 16), t.region.data());
      },
      [](HostThread& t, const Files&) {
        getPixelsInBytes(t.pick(-2, kMaxWidth), t.pick(-2, kMaxHeight), t.pick(-1, 16), t.pick(-1, 16),
                         t.regionBytes.data());
      },
      [](HostThread& t, const Files&) { updateVideoImageColors(t.pick(-1, kMaxWidth), t.colours.data()); },
      [](HostThread& t, const Files&) { updateVideoImageColors2(t.left.data(), t.right.data()); },
      [=](HostThread& t, const Files& f) {
        // Scale 1 gives 160x120 and scale 2 gives 80x60, the two modes of Scene, so the size given
        // here may or may not match the camera connected at that moment.
        const int scale = t.pick(1, 2);
        t.expect(boolean(initARToolkit(f.camera.c_str(), kMaxWidth / scale, kMaxHeight / scale)), "initARToolkit");
      },
      [=](HostThread& t, const Files& f) {
        t.expect(boolean(tobrelInitARToolkitFromMemory(f.cameraBytes.data(), static_cast<int>(f.cameraBytes.size()),
                                                       kMaxWidth, kMaxHeight)),
                 "tobrelInitARToolkitFromMemory");
      },
      [=](HostThread& t, const Files& f) {
        t.expect(boolean(loadPattern(f.patterns[static_cast<std::size_t>(t.pick(0, 2))].c_str())), "loadPattern");
      },
      [=](HostThread& t, const Files& f) {
        // These are the bytes of the first pattern each time, so the same pattern is loaded
        // repeatedly, also beside its copy loaded by path.
        t.expect(boolean(tobrelLoadPatternFromMemory(f.patternBytes.data(), static_cast<int>(f.patternBytes.size()))),
                 "tobrelLoadPatternFromMemory");
      },
      [=](HostThread& t, const Files& f) {
        const int id = tobrelLoadPatternId(f.patterns[static_cast<std::size_t>(t.pick(0, 2))].c_str());
        t.expect(id >= -1 && id < 50, "tobrelLoadPatternId");
      },
      [=](HostThread& t, const Files& f) {
        const int id = tobrelLoadPatternIdFromMemory(f.patternBytes.data(), static_cast<int>(f.patternBytes.size()));
        t.expect(id >= -1 && id < 50, "tobrelLoadPatternIdFromMemory");
      },
      [](HostThread&, const Files&) { cleanupARToolkit(); },
      [](HostThread& t, const Files&) { t.expect(detectPatterns(t.pick(0, 255)) >= -1, "detectPatterns"); },
      [](HostThread& t, const Files&) {
        // All three sizes are odd; 71 is larger than both sides of the 64x48 and 32x24 pictures.
        const int blocks[] = {3, 11, 71};
        t.expect(detectPatternsUsingAdaptiveThreshold(blocks[t.pick(0, 2)], 7.0f, t.pick(0, 1), t.pick(0, 1)) >= -1,
                 "detectPatternsUsingAdaptiveThreshold");
      },
      [](HostThread& t, const Files&) {
        // The limit drawn, 0 to 4, never exceeds what the arrays hold, and 0 leaves no room for a
        // result. Ids -1 and 3 are drawn besides 0 to 2.
        const int count =
            getDetectionResultsByID(t.pick(-1, 3), 0.5, t.pick(0, kMaxResults), 80.0f, 0, t.confidences.data(),
                                    t.positions.data(), t.rotations.data(), t.centres.data(), t.corners.data());
        t.expect(count >= 0 && count <= kMaxResults, "getDetectionResultsByID");
      },
      [](HostThread& t, const Files&) {
        const int drawn = drawAdaptiveThresholdImage(t.colours.data());
        t.expect(drawn == 0 || drawn == 1, "drawAdaptiveThresholdImage");
      },
      [](HostThread& t, const Files&) {
        // Zero is among the requests, yet the answer must still be at least one thread.
        const int threads = tobrelSetWorkerThreads(t.pick(0, 4));
        t.expect(threads >= 1, "tobrelSetWorkerThreads");
      },
      [=](HostThread& t, const Files&) {
        const int mode = t.pick(0, 2);
        // Modes 0 and 1 must be accepted in whatever state the other threads have left the
        // library; 2 must be refused.
        t.expect(tobrelSetTrackingMode(mode) == (mode <= 1), "tobrelSetTrackingMode");
      },
      [](HostThread& t, const Files&) {
        // Another thread may have changed the mode since this one set it, so only the range can be
        // checked.
        const int mode = tobrelTrackingMode();
        t.expect(mode == 0 || mode == 1, "tobrelTrackingMode");
      },
      [](HostThread& t, const Files&) { t.expect(tobrelFrameCount() >= -1, "tobrelFrameCount"); },
      [](HostThread& t, const Files& f) { t.expect(tobrelLoadBoard(f.board.c_str()) >= -1, "tobrelLoadBoard"); },
      [](HostThread& t, const Files&) {
        double error = 0.0;
        // One entry for each pattern of the board. The last argument of the call, -1 to 3, never
        // claims more room than this.
        int used[3] = {};
        const int found =
            tobrelGetBoardResult(t.pick(-1, 2), &error, t.positions.data(), t.rotations.data(), used, t.pick(-1, 3));
        t.expect(found >= -1 && found <= 3, "tobrelGetBoardResult");
      },
      [](HostThread& t, const Files&) {
        const int state = tobrelStreamState();
        // This relies on NONE being the lowest stream state and FAILED the highest.
        t.expect(state >= TOBREL_STREAM_NONE && state <= TOBREL_STREAM_FAILED, "tobrelStreamState");
      },
  };
}

// The cameras differ in size and rate, so switching devices also changes the size of the frames
// that the other threads are reading.
std::string cameras() {
  const std::string scene =
      "tobrelscenesrc data-dir=" + platform::launchPath(TOBREL_DATA_DIR_FOR_TESTS) + " supersample=1 noise=1";
  return joinCameras({virtualCamera("Scene", scene, "160x120@30,80x60@15"),
                      virtualCamera("Small", "videotestsrc is-live=true pattern=ball", "64x48@60"),
                      virtualCamera("Blink", "videotestsrc pattern=blink", "32x24@200")});
}

TEST(CarelessHostStress, RandomExportsOnFourThreadsFaultNothing) {
  // The list is set before any export runs, so no thread can start the library with other cameras.
  setVirtualCameras(cameras());
  const Files files;
  ASSERT_FALSE(files.cameraBytes.empty());
  ASSERT_FALSE(files.patternBytes.empty());
  const std::vector<Call> calls = everyExport();

  // The capture covers the whole process, so it catches what any thread or library writes to
  // stderr, up to and including the release after the join.
  testing::internal::CaptureStderr();
  const auto deadline = std::chrono::steady_clock::now() + stressDuration();
  std::atomic<long> made{0};
  std::vector<HostThread> hosts;
  // The vector is filled before the first thread starts: growing it later could move a HostThread
  // that a running thread refers to.
  for (unsigned seed = 1; seed <= 4; ++seed) hosts.emplace_back(seed);
  std::vector<std::thread> threads;
  for (HostThread& host : hosts) {
    threads.emplace_back([&] {
      // The deadline is looked at only between calls, so a call that never returns keeps the join
      // below waiting.
      while (std::chrono::steady_clock::now() < deadline) {
        // The calls and files are shared but only read; what a call writes on the host's side
        // belongs to its own HostThread.
        calls[static_cast<std::size_t>(host.pick(0, static_cast<int>(calls.size()) - 1))](host, files);
        ++made;
      }
    });
  }
  // After the join the fault lists can be read without a lock.
  for (std::thread& thread : threads) thread.join();
  // The random calls may end with a device connected or a stream running, so this brings the
  // library back to a known state for the run below.
  release();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const HostThread& host : hosts) {
    for (const std::string& fault : host.faults) ADD_FAILURE() << fault << " answered outside its domain";
  }
  // A stress that hardly made a call would find no faults either.
  EXPECT_GT(made.load(), 100);

  // One thread again: the whole typical run works.
  ASSERT_TRUE(init());
  int size[2] = {0, 0};
  const int devices = nrOfDevices();
  ASSERT_EQ(devices, 3);
  ASSERT_TRUE(connectToDevice(devices - 1, size));  // Scene, listed first
  // The connection is expected to begin in the 80x60 mode, the size handed to initARToolkit below.
  EXPECT_EQ(size[0], 80);
  ASSERT_TRUE(startVideoStream(1));
  // Streaming delivers frames in the background, so detection waits until one has arrived, for ten
  // seconds at most.
  ASSERT_TRUE(waitUntil([] { return tobrelFrameCount() > 0; }, 10000ms));
  EXPECT_TRUE(initARToolkit(files.camera.c_str(), 80, 60));
  EXPECT_TRUE(loadPattern(files.patterns[0].c_str()));
  // The stress also accepts -1; here detection has to run, though it may find nothing.
  EXPECT_GE(detectPatternsUsingAdaptiveThreshold(11, 7.0f, 0, 0), 0);
  // Taken down in the reverse of the order it was set up: tracking, stream, device, library.
  cleanupARToolkit();
  stopVideoStream();
  EXPECT_TRUE(disconnectFromDevice());
  release();
}

}  // namespace
