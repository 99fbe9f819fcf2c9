#!/usr/bin/env bash
# Copies the library built in BUILD_DIR (default: build) into the package's
# Linux plug-in folder, where its import settings already wait:
#   bindings/unity/install-plugin.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-$here/../../build}
library=$build_dir/plugin/libUnityTobrel.so
if [[ ! -f $library ]]; then
  echo "No library at $library: build it first (scripts/setup.sh)" >&2
  exit 1
fi
install -m 0755 "$library" "$here/Runtime/Plugins/Linux/x86_64/libUnityTobrel.so"
echo "Installed $library"
