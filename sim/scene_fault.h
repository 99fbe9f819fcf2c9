// How the simulated camera fails. A call that can fail (loading a scene's
// files, rendering a frame, reading a truth file) returns a SceneFailure:
// its SceneFault (kNone: it did not fail) with the file or frame it
// concerns and, beside them, the words of the layer below (why the marker
// files' reader refused a file, the line that is malformed), never instead
// of the fault. describeSceneFailure() words it for a message. Nothing in
// sim throws on purpose; whatever OpenCV or the standard library throws
// (memory ran out) inside those calls is caught there and returned as their
// fault, so no exception leaves them. renderScene() answers a picture it
// could not make with an empty image; a call with one way to fail returns
// false or an empty value, as its comment says (openTruthFile). Helpers
// that can only run out of memory (the data folder's lookup, a board's
// markers) leave that to the call that uses them. The element,
// tobrelscenesrc, posts a failure as a GStreamer element error with the
// description as its text.
#pragma once

#include <exception>
#include <string>

namespace sim {

enum class SceneFault {
  kNone,
  kCameraFileUnreadable,    // subject: the camera file; detail: why
  kPatternFileUnreadable,   // subject: the pattern file; detail: why
  kBoardFileRefused,        // subject: the board file; detail: why
  kBoardPatternUnreadable,  // subject: the board file; detail: the pattern it names
  kTruthFileUnreadable,     // subject: the truth file
  kTruthLineMalformed,      // subject: the truth file; detail: the line number
  kTruthFileUnwritable,     // subject: the truth file
  kSceneUnloadable,         // detail: what OpenCV or the standard library said
  kFrameUnrendered,         // subject: the frame number; detail: as above
};

struct SceneFailure {
  SceneFault fault = SceneFault::kNone;
  std::string subject;
  std::string detail;

  bool failed() const { return fault != SceneFault::kNone; }
};

// The failure in a sentence for a message, naming its file; empty only when
// memory ran out for the sentence itself.
std::string describeSceneFailure(const SceneFailure& failure) noexcept;

// What an exception thrown inside a failing call becomes: `fault` with the
// exception's words (none for one that is not a std::exception, or when even
// they cannot be copied).
SceneFailure failureOfException(SceneFault fault, const std::string& subject, const char* what) noexcept;

// Runs `call` (returning a SceneFailure) so that nothing it throws leaves:
// an exception becomes `fault` about `subject`, read when it is thrown.
template <class Call>
SceneFailure withoutExceptions(SceneFault fault, const std::string& subject, Call&& call) noexcept {
  try {
    return call();
  } catch (const std::exception& e) {
    return failureOfException(fault, subject, e.what());
  } catch (...) {
    return failureOfException(fault, subject, nullptr);
  }
}

}  // namespace sim
