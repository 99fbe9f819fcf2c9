#!/usr/bin/env bash
# Puts the built native plug-ins into the package, each with the import
# settings Unity needs (written by Tools~/make-meta.py), and nothing for a
# platform that was not built:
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

# Replaces a platform folder's contents with those of a source folder.
install_folder() {
  local source=$1 target=$2
  rm -rf "$target"
  mkdir -p "$target"
  cp -R "$source"/. "$target"/
  installed+=("$target <- $source")
}

if [[ -d $dist/linux-x86_64 ]]; then
  install_folder "$dist/linux-x86_64" "$plugins/Linux/x86_64"
elif [[ -f $build_dir/plugin/libUnityTobrel.so ]]; then
  rm -rf "$plugins/Linux/x86_64"
  mkdir -p "$plugins/Linux/x86_64"
  install -m 0755 "$build_dir/plugin/libUnityTobrel.so" "$plugins/Linux/x86_64/libUnityTobrel.so"
  installed+=("$plugins/Linux/x86_64 <- $build_dir/plugin/libUnityTobrel.so")
fi
for arch in x86_64:x86_64 i686:x86; do
  if [[ -f $dist/windows-${arch%%:*}/UnityTobrel.dll ]]; then
    install_folder "$dist/windows-${arch%%:*}" "$plugins/Windows/${arch##*:}"
  fi
done
if ((${#installed[@]} == 0)); then
  echo "Nothing to install: build the library first (scripts/setup.sh, scripts/windows/build.sh)" >&2
  exit 1
fi
python3 "$here/Tools~/make-meta.py"
printf 'Installed %s\n' "${installed[@]}"
