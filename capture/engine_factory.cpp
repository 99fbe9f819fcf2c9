/*
 * Creates engines through a single shared factory object, which keeps no record of them: each
 * engine belongs to the caller's handle.
 */
#include "capture/engine_factory.h"

namespace capture {

EngineFactory& EngineFactory::instance() {
  static EngineFactory factory;
  return factory;
}

std::unique_ptr<CaptureEngine> EngineFactory::createEngine() { return std::make_unique<CaptureEngine>(); }

Status EngineFactory::destroyEngine(std::unique_ptr<CaptureEngine>& engine) {
  if (!engine) return Status::InvalidArgument;
  engine.reset();
  return Status::Done;
}

}  // namespace capture
