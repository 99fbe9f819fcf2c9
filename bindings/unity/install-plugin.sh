#!/usr/bin/env bash
# Puts the built native plug-ins into the package, each with the import
# settings Unity needs (written by Tools~/make-meta.py), and nothing for a
# platform that was not built: a platform folder of an earlier install that
# this one does not bring is removed with its import settings (stale DLLs
# with valid settings would load in the player):
#   bindings/unity/install-plugin.sh [BUILD_DIR] [--dist DIST_DIR]
# Linux x86_64: DIST_DIR/linux-x86_64/ if it was made, else the library of
# BUILD_DIR (default: build). Windows: DIST_DIR/windows-x86_64/ and
# DIST_DIR/windows-i686/ (scripts/windows/build.sh makes them), whole, with the
# libraries and GStreamer plug-ins beside UnityTobrel.dll. DIST_DIR defaults to
# the repository's dist/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build_dir=$repo/build
dist=$repo/dist
while (($#)); do
  case $1 in
    --dist) dist=${2:?--dist needs a folder}; shift 2 ;;
    -*) echo "usage: install-plugin.sh [BUILD_DIR] [--dist DIST_DIR]" >&2; exit 2 ;;
    *) build_dir=$1; shift ;;
  esac
done
plugins=$here/Runtime/Plugins
installed=()
# The platform folders this install fills, by their path below $plugins.
declare -A sources=()

if [[ -d $dist/linux-x86_64 ]]; then
  sources[Linux/x86_64]=$dist/linux-x86_64
elif [[ -f $build_dir/plugin/libUnityTobrel.so ]]; then
  sources[Linux/x86_64]=$build_dir/plugin/libUnityTobrel.so
fi
for arch in x86_64:x86_64 i686:x86; do
  if [[ -f $dist/windows-${arch%%:*}/UnityTobrel.dll ]]; then
    sources[Windows/${arch##*:}]=$dist/windows-${arch%%:*}
  fi
done
if ((${#sources[@]} == 0)); then
  echo "Nothing to install: build the library first (scripts/setup.sh, scripts/windows/build.sh)" >&2
  exit 1
fi

for folder in Linux/x86_64 Windows/x86_64 Windows/x86; do
  target=$plugins/$folder
  source=${sources[$folder]:-}
  rm -rf "$target" "$target.meta"
  if [[ -z $source ]]; then
    continue
  elif [[ -d $source ]]; then
    mkdir -p "$target"
    cp -R "$source"/. "$target"/
  else
    mkdir -p "$target"
    install -m 0755 "$source" "$target/$(basename "$source")"
  fi
  installed+=("$target <- $source")
done
python3 "$here/Tools~/make-meta.py"
printf 'Installed %s\n' "${installed[@]}"
