#include "capture/bounded_state.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "capture/gst_ptr.h"

namespace capture {
namespace {

// What the changing thread and the waiting one share; either may be the
// last to hold it.
struct Change {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<GstStateChangeReturn> result;
};

}  // namespace

std::optional<GstStateChangeReturn> setStateWithin(GstElement* element, GstState state,
                                                   std::chrono::milliseconds timeout) {
  auto change = std::make_shared<Change>();
  std::thread changer;
  try {
    changer = std::thread([change, held = shareObject(element), state]() mutable {
      const GstStateChangeReturn result = gst_element_set_state(held.get(), state);
      held.reset();
      const std::lock_guard lock(change->mutex);
      change->result = result;
      change->changed.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread to spare: the change is made here, unbounded.
    return gst_element_set_state(element, state);
  }
  std::optional<GstStateChangeReturn> result;
  {
    std::unique_lock lock(change->mutex);
    // On the system clock: a steady clock's wait is a
    // pthread_cond_clockwait, which thread checkers do not see.
    change->changed.wait_until(lock, std::chrono::system_clock::now() + timeout,
                               [&] { return change->result.has_value(); });
    result = change->result;
  }
  // A thread that returned in time is joined; only a stuck one is let go
  // (long after it started: MinGW's threads must not be detached at once).
  if (result) {
    changer.join();
  } else {
    changer.detach();
  }
  return result;
}

}  // namespace capture
