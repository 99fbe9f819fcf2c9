#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a fixed time, in parallel.
# Fails on any finding (a crash, a sanitizer report, a leak or a timeout).
#   scripts/checks/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
build=build-fuzz
targets=(fuzz_camera_file fuzz_pattern_file fuzz_detector)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DTOBREL_BUILD_FUZZ=ON -DTOBREL_SANITIZE=address,undefined \
  -DTOBREL_BUILD_TESTS=OFF -DTOBREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do mkdir -p "$work/$target"; done
# Seeds: the project's camera file and patterns, and detector inputs
# (header: width-1 and height-1 big-endian modulo 320 or 1100, threshold+1,
# mode | distortion << 2; then the painting bytes) that hold markers.
cp data/*.dat "$work/fuzz_camera_file/" 2>/dev/null || true
cp data/patterns/*.patt "$work/fuzz_pattern_file/" 2>/dev/null || true
printf '\x01\x3f\x00\xef\x65\x02\x80\x80\xc8\x0a\x08\x08\x08\x08' >"$work/fuzz_detector/one-marker"
printf '\x01\x3f\x00\xef\x65\x1a\x40\x60\x90\x20\x03\x0c\x05\x08\xc0\x70\xa0\x50\x0a\x06\x09\x08' \
  >"$work/fuzz_detector/two-markers"
printf '\x82\x7f\x81\xdf\x80\x01\x40\x40\x30\x30\x00\x80\x60\x28\x28\x10' >"$work/fuzz_detector/rectangles"
pids=()
for target in "${targets[@]}"; do
  # Findings are written into the scratch folder, not the tree.
  "$build/tests/fuzz/$target" "$work/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$work/$target-" -print_final_stats=1 \
    >"$work/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${targets[$i]}: no finding in ${seconds}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${targets[$i]}.log" | grep -o '[0-9]*$') runs)"
  else
    echo "${targets[$i]}: FINDING" >&2
    tail -n 60 "$work/${targets[$i]}.log" >&2
    failed=1
  fi
done
exit "$failed"
