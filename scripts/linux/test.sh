#!/usr/bin/env bash
# Tests the self-contained Linux plug-in, dist/linux-x86_64/ (after
# scripts/linux/build.sh), against the normal build (scripts/setup.sh build):
#   scripts/linux/test.sh
# - it needs no library but GStreamer's, GLib's and glibc's, and no symbol
#   version of the C++ runtime;
# - it exports exactly the exports of the version script, nothing of C++ or
#   OpenCV;
# - the C host, loading it by path from a copy of the folder with its data/
#   and with only the GStreamer plug-ins of the packages a user needs,
#   prints what it prints for the normal build's library, bit for bit;
# - the C# client test of the Unity bindings passes on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$root/dist/linux-x86_64
library=$dist/libUnityTobrel.so
fail() { echo "linux test: $*" >&2; exit 1; }
[[ -f $library ]] || fail "no $library: run scripts/linux/build.sh first"
host=$root/build/tests/host/tobrel-c-host
[[ -x $host && -f $root/build/plugin/libUnityTobrel.so ]] ||
  fail "no normal build to compare with: run scripts/setup.sh build first"

# The Debian packages a user needs at run time (bindings/unity/README.md):
# the libraries it links and the GStreamer plug-ins of the capture kit.
runtime_packages=(libc6 libglib2.0-0 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good)

# Each library it needs comes from one of those packages (GStreamer, GLib,
# glibc): no OpenCV, TBB, zlib, C++ runtime or libgcc.
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] || fail "readelf found no NEEDED entry in $library"
cache=$(ldconfig -p)
for name in $needed; do
  file=$(awk -v n="$name" '$1 == n && /x86-64/ { print $NF; exit }' <<<"$cache")
  [[ -n $file ]] || fail "$name is not installed"
  # Under the merged /usr a library has two names, dpkg knows one.
  owner=
  for path in "$file" "/usr$file" "$(realpath "$file")"; do
    owner=$(dpkg -S "$path" 2>/dev/null) && break
  done
  owner=${owner%%:*}
  [[ " ${runtime_packages[*]} " == *" $owner "* ]] || fail "$name comes from ${owner:-no package}, not one of ${runtime_packages[*]}"
done
versions=$(objdump -T "$library" | grep -Eo '\((GLIBCXX|CXXABI|GCC)_[^)]*\)' | sort -u || true)
[[ -z $versions ]] || fail "$library needs symbol versions of the C++ runtime or libgcc: $(echo $versions)"
echo "linux test: needs $(echo $needed), glibc $(objdump -T "$library" | grep -Eo 'GLIBC_[0-9.]+' | sort -uV | tail -n 1) at least"

# Exactly the names of the version script (itself made from UnityTobrel.h,
# which the suite compares with the normal build's symbols).
map=$root/build-linux-dist/plugin/exports.map
[[ -f $map ]] || fail "no $map: run scripts/linux/build.sh first"
expected=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$map" | sort)
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }' | sort)
[[ -n $expected ]] || fail "no export in $map"
diff <(echo "$expected") <(echo "$exported") >&2 ||
  fail "$library exports other symbols than $map (above: < expected, > exported)"
echo "linux test: exports the $(grep -c . <<<"$exported") names of the header and nothing else"

# Nothing in it names the build machine's folders (a source data/ fallback
# would point at nothing, or at something else, on a user's machine).
"$root/scripts/release/machine-paths.sh" "$dist" || fail "dist/linux-x86_64 names the build machine's folders"

# The C host on the folder as a user gets it, against the normal build.
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp -r "$dist" "$run/plugin"
camera='scene|tobrelscenesrc live=false num-buffers=1|640x480@30'
TOBREL_VIRTUAL_CAMERAS=$camera "$host" "$root/build/plugin/libUnityTobrel.so" "$root/data" --paths >"$run/normal.txt" ||
  { cat "$run/normal.txt" >&2; fail "the C host failed on the normal build"; }
# With the GStreamer plug-ins of the packages a user needs and no other (a
# registry of its own, made afresh).
mkdir -p "$run/gst-plugins"
for package in "${runtime_packages[@]}"; do
  files=$(dpkg -L "$package:$(dpkg --print-architecture)")
  for file in $(grep -E '/gstreamer-1\.0/libgst[^/]*\.so$' <<<"$files" || true); do
    ln -sf "$file" "$run/gst-plugins/"
  done
done
env -u GST_PLUGIN_PATH -u GST_PLUGIN_PATH_1_0 GST_PLUGIN_SYSTEM_PATH_1_0="$run/gst-plugins" \
  GST_REGISTRY_1_0="$run/registry.bin" TOBREL_VIRTUAL_CAMERAS="$camera" \
  "$host" "$run/plugin/libUnityTobrel.so" "$run/plugin/data" --paths >"$run/dist.txt" ||
  { cat "$run/dist.txt" >&2; fail "the C host failed on dist/linux-x86_64 with the plug-ins of ${runtime_packages[*]}"; }
diff "$run/normal.txt" "$run/dist.txt" >&2 ||
  fail "dist/linux-x86_64 gives other results than the normal build (above: < normal, > dist)"
echo "linux test: C host on dist/linux-x86_64 gives the normal build's $(grep -c . "$run/normal.txt") lines"

# The C# client test of the bindings, on the folder's library: its build
# folder's plugin/ is the copy of the folder.
mkdir -p "$run/bindings"
ln -s "$run/plugin" "$run/bindings/plugin"
client=$(bash "$root/scripts/checks/bindings.sh" "$run/bindings" 2>&1) ||
  { echo "$client" >&2; fail "the C# client test failed on dist/linux-x86_64"; }
echo "linux test: C# client test: $(tail -n 1 <<<"$client")"
echo "linux test: dist/linux-x86_64 passed"
