#!/usr/bin/env bash
# Builds the library and runs the demo host on the first camera. Until the
# demo host is part of the build, runs tobrel-probe instead: it lists the
# cameras and modes and streams a few frames from the first camera (a
# virtual test camera when none is attached and TOBREL_VIRTUAL_CAMERAS is
# unset), printing the frame rate and the first pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DTOBREL_BUILD_TESTS=OFF -DTOBREL_BUILD_BENCH=OFF
if [[ -x build/tools/demo/tobrel-demo ]]; then
  exec build/tools/demo/tobrel-demo "$@"
fi
exec build/tools/probe/tobrel-probe "$@"
