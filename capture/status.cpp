/*
 * Maps a Status to a fixed English phrase through one switch; the phrases are string literals, so
 * callers neither free them nor worry about how long they live.
 */
#include "capture/status.h"

namespace capture {

const char* describeStatus(Status status) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when a Status is added without its words.
  switch (status) {
    case Status::AlreadyStarted: return "already started";
    case Status::AlreadyStopped: return "already stopped";
    case Status::AlreadyDisconnected: return "already disconnected";
    case Status::NotCapturing: return "not capturing";
    case Status::Done: return "done";
    case Status::Failure: return "failed";
    case Status::NoDevices: return "no cameras";
    case Status::IndexOutOfRange: return "index out of range";
    case Status::InvalidArgument: return "invalid argument";
    case Status::CaptureRunning: return "refused while a capture runs";
    case Status::PipelineFailure: return "the pipeline could not be built or run";
    case Status::Timeout: return "timed out";
    case Status::OutOfMemory: return "out of memory";
    case Status::UnsupportedFrame: return "a frame that is not packed 24-bit RGB";
    case Status::StreamError: return "the pipeline reported an error";
    case Status::EndOfStream: return "the source ended";
    case Status::DeviceLost: return "the connected device went away";
    case Status::GStreamerUnavailable: return "GStreamer could not be initialised";
    case Status::ThreadFailure: return "the watcher thread could not start";
    case Status::NotStarted: return "not started";
    case Status::NoDeviceConnected: return "no device connected";
    case Status::NoModeSelected: return "no mode selected";
  }
  // Reached when a cast number matches no enumerator, such as 5 or -18; the enum's fixed
  // underlying type lets it hold such values.
  return "unknown status";
}

}  // namespace capture
