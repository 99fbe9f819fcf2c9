#!/usr/bin/env bash
# Builds the library and runs the demo host: on the first camera, or, with
# none attached, on the virtual marker-scene camera with the bundled camera
# file and patterns. Writes annotated frames, the threshold view and a
# summary to out/demo/. Options go to tobrel-demo (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build -DTOBREL_BUILD_TESTS=OFF -DTOBREL_BUILD_BENCH=OFF
exec build/tools/demo/tobrel-demo "$@"
