// EngineFactory: the kit's process-wide maker of capture engines.
#pragma once

#include <memory>

#include "capture/capture_engine.h"
#include "capture/status.h"

namespace capture {

class EngineFactory {
 public:
  // The factory, made on first use.
  static EngineFactory& instance();

  // A new engine, not yet started.
  std::unique_ptr<CaptureEngine> createEngine();
  // Deletes the engine (which stops whatever still runs in it) and clears
  // the handle. InvalidArgument for a null handle.
  Status destroyEngine(std::unique_ptr<CaptureEngine>& engine);

 private:
  EngineFactory() = default;
};

}  // namespace capture
