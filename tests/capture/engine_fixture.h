// A capture engine started on the virtual cameras a test names, destroyed
// at the end of the test.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "capture/capture_engine.h"
#include "capture/engine_factory.h"
#include "tests/capture/status_printer.h"
#include "tests/support/virtual_camera.h"

namespace capture {

class EngineTest : public testing::Test {
 protected:
  void start(const std::string& cameras) {
    tobrel::test::setVirtualCameras(cameras);
    engine_ = EngineFactory::instance().createEngine();
    ASSERT_EQ(engine_->startUp(), Status::Done);
  }
  // Connects device 0 and selects its mode 0.
  void connectFirst() {
    ASSERT_EQ(engine_->connect(0), Status::Done);
    ASSERT_EQ(engine_->selectMode(0), Status::Done);
  }
  void TearDown() override {
    if (engine_) EngineFactory::instance().destroyEngine(engine_);
    tobrel::test::setVirtualCameras("");
  }
  std::unique_ptr<CaptureEngine> engine_;
};

}  // namespace capture
