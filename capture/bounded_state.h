// A pipeline state change that cannot block its caller for ever. Some
// sources block inside a state change or keep their streaming thread
// waiting where the change to NULL must join it (a PipeWire node that no
// session manager links waits in its negotiation): called on the host's
// thread, that would hang the host's grab, start or stop for good.
#pragma once

#include <chrono>
#include <optional>

#include <gst/gst.h>

namespace capture {

// Longest wait of one state change; a few seconds, as a camera that does
// not start fails within them.
inline constexpr std::chrono::milliseconds kStateChangeTimeout{3000};

// Sets `element` to `state` on a thread of its own and waits up to
// `timeout` for the change to return: its result, or nullopt when it has
// not returned by then. The thread then goes on alone (detached) with its
// own reference to the element, which it drops once the change returns.
std::optional<GstStateChangeReturn> setStateWithin(GstElement* element, GstState state,
                                                   std::chrono::milliseconds timeout = kStateChangeTimeout);

}  // namespace capture
