#!/usr/bin/env bash
# Builds and runs every test (TOBREL_JOBS caps the parallel test processes):
# the whole suite normally and under
# AddressSanitizer+UndefinedBehaviorSanitizer, the stress tests under
# ThreadSanitizer, the self-contained Linux plug-in (scripts/linux/), the
# 64-bit and 32-bit Windows builds under Wine (scripts/windows/), the
# release made from them (scripts/release.sh, scripts/release/test.sh), and
# the extra checks in scripts/checks/ (fuzzers, bindings, recipe, notices).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOBREL_JOBS:-$(nproc)}

scripts/setup.sh build
ctest --test-dir build --output-on-failure --timeout 300 -j "$jobs"

scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTOBREL_BUILD_BENCH=OFF \
  -DTOBREL_SANITIZE=address,undefined
# The stress tests' random calls run for a minute in each sanitizer build.
ASAN_OPTIONS=detect_leaks=0 TOBREL_STRESS_SECONDS=60 \
  ctest --test-dir build-asan --output-on-failure --timeout 300 -j "$jobs"

# The stress tests under ThreadSanitizer on the Linux plug-in's own OpenCV,
# built instrumented (its pthreads pool, whose hand-overs the sanitizer sees;
# docs/linux.md); nothing in them may load Debian's OpenCV or TBB.
tsan_opencv=$(scripts/linux/opencv-tsan.sh | tail -n 1)
scripts/setup.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DTOBREL_BUILD_BENCH=OFF -DTOBREL_BUILD_TOOLS=OFF \
  -DTOBREL_SANITIZE=thread -DTOBREL_OPENCV_STATIC_DIR="$tsan_opencv/lib/cmake/opencv4"
for binary in build-tsan/plugin/libUnityTobrel.so build-tsan/tests/*/*_stress_test; do
  if readelf -d "$binary" | grep -E 'NEEDED.*(opencv|tbb)' || ldd "$binary" | grep -E 'opencv|tbb'; then
    echo "test: $binary loads a shared OpenCV or TBB" >&2
    exit 1
  fi
done
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 history_size=7" TOBREL_STRESS_SECONDS=60 \
  ctest --test-dir build-tsan --output-on-failure --timeout 300 -j "$jobs" -L stress

# The self-contained Linux plug-in, dist/linux-x86_64/ (its static OpenCV
# from the cache, or built into it), against the normal build.
scripts/linux/build.sh
scripts/linux/test.sh

# Windows, 64-bit and 32-bit: the DLL, its tools and tests cross-built (each
# architecture's dependency stack from the cache, or built into it), the
# suite and the hosts run under Wine.
for arch in x86_64 i686; do
  scripts/windows/build.sh "$arch"
  TOBREL_JOBS=$jobs scripts/windows/test.sh "$arch"
done

# The release (dist/release/) made from the folders above, as a Unity
# project (the package unpacked as its package cache holds it) and the
# plain folders' users meet it.
scripts/release.sh
scripts/release/test.sh

for check in scripts/checks/*.sh; do
  [[ -e $check ]] || continue
  echo "== $check"
  bash "$check"
done
echo "All tests passed."
