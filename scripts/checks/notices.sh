#!/usr/bin/env bash
# The release's notices (scripts/release/notices.py) on made-up records and
# plug-in folders, without a build: each shipped library is attributed to
# the record that installed it and the static libraries it was built on, an
# LGPL library says where its corresponding source is, a revision built in
# place of the pinned one is named, and a library no record names fails
# the notices, naming it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}" >/dev/null 2>&1; then
    echo "  ok: $1"
  else
    echo "  FAILED: $1"
    failures=$((failures + 1))
  fi
}

# record NAME LICENCE DEPENDENCIES SOURCE VERSION PINNED FILE...
record() {
  local dir=$work/records/$1
  mkdir -p "$dir"
  printf 'name %s\nlicence %s\ndependencies %s\n' "$1" "$2" "$3" >"$dir/package"
  [[ $4 != - ]] && printf 'source %s\nversion %s\npinned %s\n' "$4" "$5" "$6" >>"$dir/package"
  printf 'Copyright %s authors\n' "$1" >"$dir/debian-copyright"
  printf '%s\n' "${@:7}" >"$dir/files.txt"
}
record zlib Zlib "" zlib 1:1.2.13.dfsg-1 1:1.2.13.dfsg-1 lib/libz.a
record glib LGPL-2.1-or-later zlib glib2.0 2.74.6-2+deb12u8 2.74.6-2+deb12u6 bin/libglib-2.0-0.dll lib/libglib-2.0.a
record gstreamer LGPL-2.1-or-later glib gstreamer1.0 1.22.0-2+deb12u1 1.22.0-2+deb12u1 \
  bin/libgstreamer-1.0-0.dll lib/gstreamer-1.0/libgstcoreelements.dll
mkdir -p "$work/dist/gstreamer-1.0"
touch "$work/dist/libglib-2.0-0.dll" "$work/dist/libgstreamer-1.0-0.dll" "$work/dist/gstreamer-1.0/libgstcoreelements.dll"

notices=$work/notices.md
check "notices of a folder whose every library has a record" \
  python3 "$root/scripts/release/notices.py" "$notices" --folder windows-x86_64 "$work/dist" "$work/records" \
  --sources "$work/sources.md"
check "GLib's DLL holds GLib and the static zlib it was built on" \
  grep -qF '| `windows-x86_64/libglib-2.0-0.dll` | glib, zlib |' "$notices"
check "a plug-in is attributed to the package that installed it" \
  grep -qF '| `windows-x86_64/gstreamer-1.0/libgstcoreelements.dll` | gstreamer |' "$notices"
check "the revision built in place of the pinned one is named" \
  grep -qF 'the build'"'"'s pinned revision `2.74.6-2+deb12u6` was no longer served' "$notices"
check "GStreamer's corresponding source is its Debian source, with our patches" \
  grep -qF 'Debian'"'"'s source package `gstreamer1.0` version `1.22.0-2+deb12u1` (`apt-get source gstreamer1.0=1.22.0-2+deb12u1`' "$notices"
check "... with our patches" grep -qF 'with this project'"'"'s patches in `sources/patches/gstreamer1.0/`' "$notices"
check "GLib, which we do not patch, says so" grep -qF 'glib2.0=2.74.6-2+deb12u8` on Debian, or Debian'"'"'s snapshot archive), without patches' "$notices"
check "the LGPL's full text is there" grep -qF 'GNU LESSER GENERAL PUBLIC LICENSE' "$notices"
check "each component's copyright file is there" grep -qF 'Copyright glib authors' "$notices"
check "the sources list names the versions built" grep -qF '| glib | LGPL-2.1-or-later | glib2.0 | 2.74.6-2+deb12u8 |' \
  "$work/sources.md"

touch "$work/dist/gstreamer-1.0/libgstnew.dll"
python3 "$root/scripts/release/notices.py" "$notices.2" --folder windows-x86_64 "$work/dist" "$work/records" \
  2>"$work/stderr" && status=0 || status=$?
check "a library no record names fails the notices" test "$status" -ne 0
check "... naming it" grep -qF 'gstreamer-1.0/libgstnew.dll' "$work/stderr"

if ((failures)); then
  echo "notices: $failures failed"
  exit 1
fi
echo "notices: all passed"
