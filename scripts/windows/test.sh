#!/usr/bin/env bash
# Runs the cross-built GoogleTest suite under Wine, then, from the
# self-contained dist/ folder, a C host and the demo on the scene camera, each
# compared with the Linux build's results:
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

# The DLLs of the stack, of MinGW's runtime and the library's for the build
# tree's programs.
winepath=$(winepath -w "$prefix/bin")\;$(winepath -w "$build_dir/plugin")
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
# Nothing in the library names the build machine's folders.
if grep -qF "$root" "$dist/UnityTobrel.dll"; then fail "$dist/UnityTobrel.dll names the build folder $root"; fi
echo "windows test: C host on dist/windows-$arch gives the Linux build's $(grep -c . "$run/linux-host.txt") lines"

# The demo on the scene camera, in both tracking modes: every marker result
# of every frame as the Linux build's demo writes it.
demo_arguments=(--scene --frames 60 --tracking both)
(cd "$run" && TOBREL_VIRTUAL_CAMERAS= wine ./tobrel-demo.exe "${demo_arguments[@]}" --out "$(winepath -w "$run/out")") \
  >"$run/demo.log" 2>&1 || { cat "$run/demo.log" >&2; fail "the demo failed on the scene camera"; }
grep -q "detection rate" "$run/demo.log" || { cat "$run/demo.log" >&2; fail "the demo printed no detection rate"; }
grep -E "detection rate|corner" "$run/demo.log" | head -5
TOBREL_VIRTUAL_CAMERAS= "$root/build/tools/demo/tobrel-demo" "${demo_arguments[@]}" --out "$run/linux-out" >"$run/linux-demo.log" 2>&1 ||
  { cat "$run/linux-demo.log" >&2; fail "the Linux build's demo failed on the scene camera"; }
# The scene camera is live: a slower run skips scene frames the other shows.
# Rows are compared by scene frame and pattern, without the host's own frame
# count, on the scene frames both runs showed (at least 10 of them).
results_rows() { tr -d '\r' <"$1" | awk -F, -v OFS=, 'NR > 1 { $1 = ""; print substr($0, 2) }' | sort; }
for mode in exact refined; do
  results_rows "$run/linux-out/$mode/results.csv" >"$run/linux-$mode.rows"
  results_rows "$run/out/$mode/results.csv" >"$run/windows-$mode.rows"
  comm -12 <(cut -d, -f1 "$run/linux-$mode.rows" | sort -u) <(cut -d, -f1 "$run/windows-$mode.rows" | sort -u) \
    >"$run/shared-$mode.frames"
  shared=$(grep -c . "$run/shared-$mode.frames" || true)
  ((shared >= 10)) || fail "the demo's $mode runs showed only $shared scene frames in common"
  on_shared_frames() { awk -F, 'NR == FNR { shared[$1] = 1; next } $1 in shared' "$run/shared-$mode.frames" "$1"; }
  diff <(on_shared_frames "$run/linux-$mode.rows") <(on_shared_frames "$run/windows-$mode.rows") >&2 ||
    fail "the demo's $mode results differ from the Linux build's (above: < Linux, > Windows)"
  echo "windows test: the demo's $mode results equal the Linux build's on the $shared scene frames both showed"
done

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
echo "windows test: $arch suite, C host and demo passed"
