// Engine status: the signed result of every capture kit operation.
// Negative is a failure, zero is done, positive is informational: the
// operation did nothing because the engine was not in the state it needs.
// Callers look at the sign only; the names tell a reader (or a test) why.
#pragma once

#include <cstdint>

namespace capture {

enum class Status : std::int32_t {
  // Informational: nothing was done.
  AlreadyStarted = 1,
  NotStarted = 2,
  NoDeviceConnected = 3,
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
  EngineNotStarted = -15,
  DeviceNotConnected = -16,
  NoModeSelected = -17,
};

constexpr bool failed(Status status) { return static_cast<std::int32_t>(status) < 0; }
constexpr bool succeeded(Status status) { return !failed(status); }

}  // namespace capture
