// Checks on the simulated camera's calls: a failure fails the check with
// its words, e.g. ASSERT_TRUE(sceneSucceeded(sim::readSceneTruth(path, truth))).
#pragma once

#include <gtest/gtest.h>

#include "sim/scene_fault.h"

namespace tobrel::test {

inline testing::AssertionResult sceneSucceeded(const sim::SceneFailure& failure) {
  if (!failure.failed()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << sim::describeSceneFailure(failure);
}

}  // namespace tobrel::test
