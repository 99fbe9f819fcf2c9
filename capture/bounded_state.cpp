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
  GstPtr<GstElement> held = shareObject(element);
  try {
    std::thread([change, held = std::move(held), state]() mutable {
      const GstStateChangeReturn result = gst_element_set_state(held.get(), state);
      held.reset();
      const std::lock_guard lock(change->mutex);
      change->result = result;
      change->changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the change is made here, unbounded.
    return gst_element_set_state(element, state);
  }
  std::unique_lock lock(change->mutex);
  // On the system clock: a steady clock's wait is a pthread_cond_clockwait,
  // which thread checkers do not see.
  change->changed.wait_until(lock, std::chrono::system_clock::now() + timeout,
                             [&] { return change->result.has_value(); });
  return change->result;
}

}  // namespace capture
