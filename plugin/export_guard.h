// The boundary of every export: no exception leaves the library, and the
// exports that use more of PluginState than its frame buffer run one at a
// time, whatever thread calls them.
#pragma once

#include <chrono>
#include <mutex>
#include <type_traits>

#include "capture/bounded_state.h"
#include "capture/pipeline.h"
#include "plugin/plugin_state.h"

namespace tobrel {

// Runs body() and returns its result, or `failure` when it throws.
template <class Result, class Body>
Result guarded(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// For exports without a result.
template <class Body>
void guarded(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// The longest an export waits for another thread's export to finish: the
// longest an export may take, a grab (its pipeline's two state changes up,
// its wait for a frame, the pause before stopping, two state changes down).
// Beyond it the call gives up with its failure value rather than hang its
// thread.
inline constexpr std::chrono::milliseconds kExportWait =
    std::chrono::milliseconds(capture::kGrabTimeoutMs) + 4 * capture::kStateChangeTimeout + capture::kParkTimeout;
static_assert(kExportWait.count() == 22200, "the documents give the wait as 22 s");

// Takes the lock at once when no other export holds it (a host on one
// thread never reads the clock for it), else waits up to kExportWait. The
// wait is on the system clock: a steady clock's wait is a
// pthread_mutex_clocklock, which thread checkers do not see, so that they
// take the unlock for a stray one.
inline bool takeExportLock(std::unique_lock<std::timed_mutex>& lock) {
  return lock.try_lock() || lock.try_lock_until(std::chrono::system_clock::now() + kExportWait);
}

// As guarded(), holding PluginState's export lock: for every export that
// reads or changes the engine or the tracker. A host calling from one
// thread never waits for it. The frame buffer guards itself, so the
// read-outs and the frame callback do without it (and the callback must:
// a stop holds the lock while it waits for the callback to return).
template <class Result, class Body>
Result exclusive(Result failure, Body&& body) noexcept {
  return guarded(failure, [&]() -> Result {
    std::unique_lock lock(pluginState().exports, std::defer_lock);
    if (!takeExportLock(lock)) return failure;
    return body();
  });
}

template <class Body>
void exclusive(Body&& body) noexcept {
  guarded([&] {
    std::unique_lock lock(pluginState().exports, std::defer_lock);
    if (takeExportLock(lock)) body();
  });
}

}  // namespace tobrel
