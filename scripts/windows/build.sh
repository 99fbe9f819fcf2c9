#!/usr/bin/env bash
# Cross-builds UnityTobrel for Windows and writes dist/windows-<arch>/:
#   scripts/windows/build.sh [x86_64|i686]     (default x86_64)
# Installs what it needs from Debian's packages (the mingw-w64 compilers,
# Wine, Meson), builds the dependency stack into the cache (stack.sh), then
# the library, tools and tests into build-windows-<arch>/, and copies the
# plug-in folder together (dist.sh). Run the tests with scripts/windows/test.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
arch=${1:-x86_64}
case $arch in
  x86_64) packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64) ;;
  i686) packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix wine wine32:i386) ;;
  *) echo "build: unknown architecture '$arch' (x86_64 or i686)" >&2; exit 2 ;;
esac
packages+=(binutils-mingw-w64 mingw-w64-tools meson ninja-build cmake pkg-config flex bison dpkg-dev patch
  python3 libgtest-dev)

"$root/scripts/install-packages.sh" "${packages[@]}"

prefix=$("$here/stack.sh" "$arch" | tail -n 1)
[[ -f $prefix/lib/pkgconfig/gstreamer-1.0.pc ]] || { echo "build: the stack at $prefix is incomplete" >&2; exit 1; }

build_dir=$root/build-windows-$arch
# A build tree made against another stack keeps that stack's paths in its
# cache: start it anew.
if [[ -d $build_dir && $(cat "$build_dir/stack-prefix" 2>/dev/null) != "$prefix" ]]; then
  rm -rf "$build_dir"
fi
cmake -S "$root" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw.cmake" \
  -DTOBREL_MINGW_ARCH="$arch" -DTOBREL_WINDOWS_PREFIX="$prefix" \
  -DTOBREL_BUILD_BENCH=OFF -DTOBREL_FOR_SHIPPING=ON >/dev/null
echo "$prefix" >"$build_dir/stack-prefix"
cmake --build "$build_dir"
"$here/dist.sh" "$arch" "$prefix" "$build_dir" "$root/dist/windows-$arch"
