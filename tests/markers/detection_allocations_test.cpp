// A warmed-up tracker detects without allocating: every buffer is kept
// across calls. Counts the allocations made through operator new while
// detecting (the library allocates nothing else).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "board_fixtures.h"
#include "marker_fixtures.h"
#include "markers/tracker.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace markers {
namespace {

using testing_support::Picture;

TEST(DetectionAllocations, WarmTrackerDoesNotAllocatePerFrame) {
  testing_support::ScratchDir dir;
  Tracker tracker;
  ASSERT_TRUE(tracker.setCamera(changeCameraSize(testing_support::sampleCamera(), 640, 480)));
  ASSERT_EQ(tracker.loadPattern(dir.write("quadrant.patt", testing_support::quadrantPatternText())), 0);
  // Three markers and some clutter; then a frame without them (history
  // carry-over) and one with them again.
  Picture frame(640, 480);
  for (int i = 0; i < 3; ++i) {
    const int x0 = 40 + i * 200;
    frame.fill(x0, 100, x0 + 120, 220, 0).fill(x0 + 30, 130, x0 + 90, 190, 255).fill(x0 + 30, 130, x0 + 60, 160, 0);
  }
  for (int i = 0; i < 40; ++i) frame.fill(20 + i * 15, 300 + (i % 5) * 20, 27 + i * 15, 305 + (i % 5) * 20, 30);
  const Picture blank(640, 480);
  const MarkerInfo* list = nullptr;
  int count = 0;
  for (int warm = 0; warm < 2; ++warm) {
    ASSERT_EQ(tracker.detectMarkers(frame.view(), 100, &list, &count), 0);
    ASSERT_EQ(tracker.detectMarkers(blank.view(), 100, &list, &count), 0);
  }
  const long before = allocations.load();
  for (int call = 0; call < 5; ++call) {
    ASSERT_EQ(tracker.detectMarkers(frame.view(), 100, &list, &count), 0);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(tracker.detectMarkers(blank.view(), 100, &list, &count), 0);
    ASSERT_EQ(count, 1);  // the one remembered entry of pattern 0
  }
  EXPECT_EQ(allocations.load() - before, 0);
}

// Boards too, in both modes: the exact board call, and the refined mode's
// joint fit of every used marker's corners. The painted 2 x 2 board,
// alternating with a frame in which one marker is covered (fewer corners).
TEST(DetectionAllocations, WarmTrackerWithABoardDoesNotAllocatePerFrame) {
  for (const TrackingMode mode : {TrackingMode::kExact, TrackingMode::kRefined}) {
    SCOPED_TRACE(mode == TrackingMode::kExact ? "exact" : "refined");
    testing_support::ScratchDir dir;
    testing_support::writeBlockBoards(dir);
    Tracker tracker;
    ASSERT_TRUE(tracker.setCamera(changeCameraSize(testing_support::sampleCamera(), 640, 480)));
    tracker.setMode(mode);
    ASSERT_EQ(tracker.loadBoard(dir.file("q.dat")), 0);
    const Picture whole = testing_support::paintedFrame("q4");
    const Picture covered = testing_support::paintedFrame("q3");
    const MarkerInfo* list = nullptr;
    int count = 0;
    for (int warm = 0; warm < 2; ++warm) {
      ASSERT_EQ(tracker.detectMarkers(whole.view(), 100, &list, &count), 0);
      ASSERT_EQ(tracker.detectMarkers(covered.view(), 100, &list, &count), 0);
    }
    const long before = allocations.load();
    for (int call = 0; call < 5; ++call) {
      ASSERT_EQ(tracker.detectMarkers(whole.view(), 100, &list, &count), 0);
      ASSERT_GE(tracker.board(0)->error, 0.0);
      ASSERT_EQ(tracker.detectMarkers(covered.view(), 100, &list, &count), 0);
      ASSERT_GE(tracker.board(0)->error, 0.0);
    }
    EXPECT_EQ(allocations.load() - before, 0);
  }
}

}  // namespace
}  // namespace markers
