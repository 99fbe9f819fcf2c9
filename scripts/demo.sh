#!/usr/bin/env bash
# Builds the library and runs the demo host: on the first camera, or, with
# none attached, on the virtual marker-scene camera with the bundled camera
# file and patterns. Writes annotated frames, the threshold view and a
# summary to out/demo/. Options go to tobrel-demo (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
# The same configuration as scripts/test.sh: options given here would stay in
# the build folder's cache and switch the tests off for the other command.
scripts/setup.sh build
exec build/tools/demo/tobrel-demo "$@"
