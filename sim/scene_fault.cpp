/*
 * Words a SceneFailure for a message and builds one from a caught exception. Both steps copy
 * strings, which can throw when memory runs out, so each noexcept function catches that and falls
 * back to empty strings.
 */
#include "sim/scene_fault.h"

namespace sim {

namespace {

std::string sentenceOf(const SceneFailure& f) {
  switch (f.fault) {
    case SceneFault::kNone: return "no failure";
    case SceneFault::kCameraFileUnreadable:
      return "cannot read the camera parameter file " + f.subject + ": it " + f.detail;
    case SceneFault::kPatternFileUnreadable: return "cannot read the pattern file " + f.subject + ": it " + f.detail;
    case SceneFault::kBoardFileRefused: return "the board file " + f.subject + " " + f.detail;
    case SceneFault::kBoardPatternUnreadable:
      return "the board file " + f.subject + " names a pattern file that cannot be read: " + f.detail;
    case SceneFault::kTruthFileUnreadable: return "cannot open the truth file " + f.subject;
    // Subject truth.txt with detail 12 gives "truth.txt:12: malformed truth line".
    case SceneFault::kTruthLineMalformed: return f.subject + ":" + f.detail + ": malformed truth line";
    case SceneFault::kTruthFileUnwritable: return "cannot write the truth file " + f.subject;
    case SceneFault::kSceneUnloadable: return "cannot load the scene: " + f.detail;
    case SceneFault::kFrameUnrendered: return "cannot render frame " + f.subject + ": " + f.detail;
  }
  // Reached only by a value outside the enumerators, as each of them has a case above.
  return "unknown failure";
}

}  // namespace

std::string describeSceneFailure(const SceneFailure& failure) noexcept {
  try {
    return sentenceOf(failure);
  } catch (...) {
    return {};
  }
}

SceneFailure failureOfException(SceneFault fault, const std::string& subject, const char* what) noexcept {
  try {
    return {fault, subject, what ? what : "an unknown error"};
  } catch (...) {
    // The fault outlives the lost words, so failed() still answers true for a fault other than
    // kNone.
    return {fault, {}, {}};
  }
}

}  // namespace sim
