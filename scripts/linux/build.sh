#!/usr/bin/env bash
# Builds the self-contained Linux plug-in and writes dist/linux-x86_64/:
#   scripts/linux/build.sh
# Installs what it needs from Debian's packages, builds the static OpenCV
# into the cache (opencv.sh), then the library alone against it into
# build-linux-dist/, with the C++ runtime and libgcc linked in, and copies
# libUnityTobrel.so (stripped) and data/ (the scene
# camera's camera file and patterns) into the folder. At run time it needs
# GStreamer's and GLib's libraries and glibc only (bindings/unity/README.md
# lists the packages). Test it with scripts/linux/test.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

"$root/scripts/install-packages.sh" build-essential cmake ninja-build pkg-config dpkg-dev patch zlib1g-dev \
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev

prefix=$("$here/opencv.sh" | tail -n 1)
[[ -f $prefix/lib/cmake/opencv4/OpenCVConfig.cmake ]] ||
  { echo "linux build: the static OpenCV at $prefix is incomplete" >&2; exit 1; }

build_dir=$root/build-linux-dist
# A build tree made against another OpenCV keeps its paths in its cache:
# start it anew.
if [[ -d $build_dir && $(cat "$build_dir/opencv-prefix" 2>/dev/null) != "$prefix" ]]; then
  rm -rf "$build_dir"
fi
cmake -S "$root" -B "$build_dir" -G Ninja -DTOBREL_OPENCV_STATIC_DIR="$prefix/lib/cmake/opencv4" \
  -DTOBREL_BUILD_TOOLS=OFF -DTOBREL_BUILD_TESTS=OFF -DTOBREL_BUILD_BENCH=OFF -DTOBREL_FOR_SHIPPING=ON >/dev/null
echo "$prefix" >"$build_dir/opencv-prefix"
cmake --build "$build_dir"

out=$root/dist/linux-x86_64
rm -rf "$out"
mkdir -p "$out/data/patterns"
# Debugging information and the static libraries' symbol table stay in the
# build tree; the exports are the dynamic symbols.
strip --strip-unneeded -o "$out/libUnityTobrel.so" "$build_dir/plugin/libUnityTobrel.so"
cp "$root/data/camera_640x480.dat" "$out/data/"
cp "$root"/data/patterns/*.patt "$out/data/patterns/"
echo "linux build: $out (libUnityTobrel.so, $(stat -c %s "$out/libUnityTobrel.so") bytes)"
