#!/usr/bin/env bash
# Runs the cross-built GoogleTest suite under Wine, the demo once on the
# scene camera from the self-contained dist/ folder, then the host runs from
# where users stand (host-runs.sh):
#   scripts/windows/test.sh [x86_64|i686]        (after scripts/windows/build.sh)
# TOBREL_JOBS caps the parallel test processes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
arch=${1:-x86_64}
jobs=${TOBREL_JOBS:-$(nproc)}
build_dir=$root/build-windows-$arch
dist=$root/dist/windows-$arch
fail() { echo "windows test: $*" >&2; exit 1; }
[[ -f $build_dir/CTestTestfile.cmake ]] || fail "no build in $build_dir: run scripts/windows/build.sh $arch first"
[[ -f $dist/UnityTobrel.dll ]] || fail "no $dist/UnityTobrel.dll: run scripts/windows/build.sh $arch first"
prefix=$(sed -n 's/^TOBREL_WINDOWS_PREFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
[[ -d $prefix/bin ]] || fail "the stack $prefix of $build_dir is gone: run scripts/windows/build.sh $arch"

source "$here/wine-env.sh" "$arch"

# The build tree's programs load the DLLs as dist/ ships them (stripped),
# laid out as GStreamer finds its plug-ins (bin/, lib/gstreamer-1.0/), then
# the stack's others, MinGW's runtime and the library's.
shipped=$build_dir/shipped
rm -rf "$shipped"
mkdir -p "$shipped/bin" "$shipped/lib/gstreamer-1.0"
cp "$dist"/*.dll "$shipped/bin/"
cp "$dist"/gstreamer-1.0/*.dll "$shipped/lib/gstreamer-1.0/"
winepath=$(winepath -w "$shipped/bin")\;$(winepath -w "$prefix/bin")\;$(winepath -w "$build_dir/plugin")
for dir in /usr/lib/gcc/"$arch"-w64-mingw32/*-posix /usr/"$arch"-w64-mingw32/lib; do
  [[ -d $dir ]] && winepath+=\;$(winepath -w "$dir")
done
export WINEPATH=$winepath

# Wine runs a program it cannot load as a silent no-op that exits 0 (a
# 32-bit one without wine32): make sure a test program really speaks.
probe_program=$(find "$build_dir/tests" -name '*_test.exe' | sort | head -n 1)
[[ -n $probe_program ]] || fail "no test program in $build_dir/tests"
probe=$(wine "$probe_program" --gtest_list_tests 2>&1 || true)
[[ $probe =~ [A-Za-z]+\.$'\r'?$'\n' ]] ||
  fail "Wine ran no test program (is wine$([[ $arch == i686 ]] && echo 32 || echo 64) installed?): $probe"
ctest --test-dir "$build_dir" --output-on-failure --timeout 300 -j "$jobs"

# The plug-in folder as a user gets it, with the programs beside it: no
# WINEPATH, no variable but TOBREL_VIRTUAL_CAMERAS, its DLLs and plug-ins
# from dist/ alone.
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp -r "$dist"/. "$run/"
cp "$build_dir/tools/demo/tobrel-demo.exe" "$build_dir/tests/host/tobrel-c-host.exe" "$run/"
unset WINEPATH

# A C host (LoadLibrary, GetProcAddress) gives the Linux build's results bit
# for bit: devices, modes, read-outs and markers of one scene frame, on each
# detection path (--paths).
linux_host=$root/build/tests/host/tobrel-c-host
[[ -x $linux_host && -f $root/build/plugin/libUnityTobrel.so ]] ||
  fail "no Linux build to compare with: run scripts/setup.sh build first"
camera='scene|tobrelscenesrc live=false num-buffers=1|640x480@30'
TOBREL_VIRTUAL_CAMERAS=$camera "$linux_host" "$root/build/plugin/libUnityTobrel.so" "$root/data" --paths >"$run/linux-host.txt" ||
  { cat "$run/linux-host.txt" >&2; fail "the C host failed on the Linux build"; }
(cd "$run" && TOBREL_VIRTUAL_CAMERAS=$camera wine ./tobrel-c-host.exe UnityTobrel.dll data --paths) 2>/dev/null |
  tr -d '\r' >"$run/windows-host.txt" || true
diff "$run/linux-host.txt" "$run/windows-host.txt" >&2 ||
  fail "the Windows build's results differ from the Linux build's (above: < Linux, > Windows)"
# Nothing in the folder names the build machine's folders.
"$root/scripts/release/machine-paths.sh" "$dist" || fail "dist/windows-$arch names the build machine's folders"
echo "windows test: C host on dist/windows-$arch gives the Linux build's $(grep -c . "$run/linux-host.txt") lines"

# The demo, once, on the scene camera.
(cd "$run" && wine ./tobrel-demo.exe --scene --frames 60 --out "$(winepath -w "$run/out")") >"$run/demo.log" 2>&1 ||
  { cat "$run/demo.log" >&2; fail "the demo failed on the scene camera"; }
grep -q "detection rate" "$run/demo.log" || { cat "$run/demo.log" >&2; fail "the demo printed no detection rate"; }
grep -E "detection rate|corner" "$run/demo.log" | head -5

# The same with every DLL in one flat folder, as a Unity player build lays
# out its native plug-ins.
mkdir -p "$run/flat"
cp "$run"/*.dll "$run"/gstreamer-1.0/*.dll "$run/tobrel-c-host.exe" "$run/flat/"
cp -r "$run/data" "$run/flat/"
rm -rf "$run/gstreamer-1.0"  # nothing left for GStreamer's registry to point at
(cd "$run/flat" && TOBREL_VIRTUAL_CAMERAS=$camera wine ./tobrel-c-host.exe UnityTobrel.dll data --paths) 2>/dev/null |
  tr -d '\r' >"$run/flat-host.txt" || true
diff "$run/linux-host.txt" "$run/flat-host.txt" >&2 ||
  fail "from a flat plug-in folder the results differ from the Linux build's (above: < Linux, > Windows)"
echo "windows test: the same from a flat plug-in folder"

# From where users stand: the package and player layouts, ASCII and
# non-ASCII folders, read-only, a hostile GStreamer environment.
"$here/host-runs.sh" "$arch" "$dist" "$build_dir/tests/host"
echo "windows test: $arch suite, C host and demo passed"
