#!/usr/bin/env bash
# Builds the library and runs the demo host on the first camera.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DTOBREL_BUILD_TESTS=OFF -DTOBREL_BUILD_BENCH=OFF
exec build/tools/demo/tobrel-demo "$@"
