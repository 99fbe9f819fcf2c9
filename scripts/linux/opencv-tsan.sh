#!/usr/bin/env bash
# The Linux folder's static OpenCV compiled with ThreadSanitizer, for the
# TSan stage of scripts/test.sh: the library and its stress tests then run
# OpenCV's own pthreads pool, the pool the Linux plug-in ships, with its
# hand-overs to the workers in ThreadSanitizer's view (Debian's OpenCV runs
# its loops on TBB, which is not instrumented).
#   scripts/linux/opencv-tsan.sh
# It is scripts/linux/opencv.sh, unchanged (the same sources, options and
# Debian flags; its cache key, the hash of its own text, stays the Linux
# folder's), run with the sanitizer's flags appended to Debian's
# (dpkg-buildflags' DEB_*_APPEND) and with a cache root of its own: a folder
# keyed by this script and those flags, in which opencv.sh keys its build as
# ever. The Debian sources downloaded once are shared. Prints the prefix as
# its last line.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../install-packages.sh" build-essential cmake ninja-build pkg-config dpkg-dev patch zlib1g-dev

# The flags of the ThreadSanitizer build (CMakeLists.txt, TOBREL_SANITIZE).
sanitizer_flags="-fsanitize=thread -fno-omit-frame-pointer -fno-sanitize-recover=all"
cache=${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel
key=$({ cat "$here/opencv-tsan.sh"; echo "$sanitizer_flags"; } | sha256sum | cut -c1-16)
root=$cache/linux-x86_64-opencv-tsan-$key
mkdir -p "$cache/sources" "$root/unitytobrel"
[[ -L $root/unitytobrel/sources ]] || ln -s "$cache/sources" "$root/unitytobrel/sources"

# OpenCV's configure checks link what they compile: with the sanitizer too.
XDG_CACHE_HOME=$root DEB_CFLAGS_APPEND=$sanitizer_flags DEB_CXXFLAGS_APPEND=$sanitizer_flags \
  LDFLAGS="${LDFLAGS:+$LDFLAGS }-fsanitize=thread" "$here/opencv.sh"
