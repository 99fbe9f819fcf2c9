// Engine status: the signed result of every capture kit operation, the one
// way the kit fails. Negative is a failure: the operation did nothing it was
// asked (a call the engine's state refuses included: NotStarted,
// NoDeviceConnected). Zero is done. Positive is done too, with nothing to
// do: the state asked for already held (startUp when started, shutDown when
// stopped, disconnect without a device, stopCapture without a capture).
// Callers look at the sign only; the names tell a reader (or a test) why,
// and describeStatus() words them for the debug output and the tests.
// A failure with more to say than its name (a diagnostic's detail) returns
// its status with the words beside it, never instead of it
// (virtual_source.h).
#pragma once

#include <cstdint>

namespace capture {

enum class Status : std::int32_t {
  // Nothing to do: the state asked for already held.
  AlreadyStarted = 1,
  AlreadyStopped = 2,
  AlreadyDisconnected = 3,
  NotCapturing = 4,

  Done = 0,

  // Failures.
  Failure = -1,
  NoDevices = -2,  // start-up found no camera at all
  IndexOutOfRange = -3,
  InvalidArgument = -4,
  CaptureRunning = -5,   // refused while a capture runs
  PipelineFailure = -6,  // the pipeline could not be built or run
  Timeout = -7,
  OutOfMemory = -8,
  UnsupportedFrame = -9,       // a sample that is not packed 24-bit RGB
  StreamError = -10,           // the pipeline reported an error
  EndOfStream = -11,           // the source ended
  DeviceLost = -12,            // the connected device went away
  GStreamerUnavailable = -13,  // GStreamer could not be initialised
  ThreadFailure = -14,         // the watcher thread could not start
  NotStarted = -15,            // the engine is not started
  NoDeviceConnected = -16,     // the call needs a connected device
  NoModeSelected = -17,
};

constexpr bool failed(Status status) { return static_cast<std::int32_t>(status) < 0; }
constexpr bool succeeded(Status status) { return !failed(status); }

// A status in a few words ("timed out", "not started"); a value outside the
// list (a number cast from elsewhere) is "unknown status".
const char* describeStatus(Status status);

}  // namespace capture
