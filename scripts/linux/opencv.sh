#!/usr/bin/env bash
# Builds the static OpenCV of the self-contained Linux plug-in from Debian's
# own source package (the version pinned in scripts/windows/sources.txt, with
# Debian's patches): core and imgproc, the modules libUnityTobrel.so links,
# position-independent, with the CPU baseline and dispatch and the compiler
# flags of Debian's own build (so that every result is the shared OpenCV's),
# but on OpenCV's own thread pool instead of TBB, and zlib from its static
# library, so that the plug-in needs neither at run time.
#   scripts/linux/opencv.sh
# Installs under ${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel/ in a folder
# keyed by a hash of the recipe (this script, the pinned version, the shared
# source script, the compiler), so a rerun reuses it and a changed recipe
# rebuilds it; two runs of one recipe build it once. The record of what it
# is (licence, Debian source and version, licence and copyright files) goes
# into prefix/share/unitytobrel/packages/opencv/, for the release's notices.
# Prints the prefix as its last line. TOBREL_STACK_JOBS sets the build
# parallelism (default: 6, at most the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/scripts/lib/debian-source.sh"
source "$root/scripts/lib/opencv-options.sh"
source "$root/scripts/lib/build-cache.sh"
jobs=${TOBREL_STACK_JOBS:-6}
if ((jobs > $(nproc))); then jobs=$(nproc); fi
log() { echo "opencv[linux]: $*" >&2; }

version=$(debian_source_version opencv)
recipe() {
  echo "opencv $version"
  cat "$here/opencv.sh" "$root/scripts/lib/debian-source.sh" "$root/scripts/lib/opencv-options.sh"
  c++ --version | head -n 1
  cmake --version | head -n 1
}
key=$(recipe | sha256sum | cut -c1-16)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel
stack=$cache/linux-x86_64-opencv-$key
prefix=$stack/prefix
# The install prefix compiled into the library (OpenCV's build information):
# a folder of no machine.
neutral=/unitytobrel-stack
if build_cache_ready "$stack"; then
  log "cached ($stack)"
  echo "$prefix"
  exit 0
fi

main() {
  local start=$SECONDS
  rm -rf "$stack"
  mkdir -p "$stack"
  log "building $version into $stack with $jobs jobs"
  debian_source_unpack opencv "$stack/src/opencv"

  # Debian's flags (debian/rules makes dpkg-buildflags' the release flags,
  # taken in the source folder) without -g, which changes no code.
  local flags
  flags=$(cd "$stack/src/opencv" && export DEB_BUILD_MAINT_OPTIONS=hardening=+all &&
    echo "$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)")
  flags=$(sed -E 's/(^| )-g( |$)/ /' <<<"$flags")
  # No folder of the build machine in the file names __FILE__ holds.
  flags+=" -ffile-prefix-map=$stack/src/= -ffile-prefix-map=$stack/build/="

  local off=("${opencv_off[@]}") option
  for option in WITH_TBB WITH_OPENMP WITH_PNG WITH_JPEG WITH_V4L WITH_GTK WITH_QT WITH_OPENGL WITH_GDAL \
    WITH_GDCM WITH_GPHOTO2 WITH_PVAPI WITH_CAROTENE; do
    off+=("-D$option=OFF")
  done
  local zlib
  zlib=$(realpath -m "$(c++ -print-file-name=libz.a)")
  [[ -f $zlib ]] || { log "no static zlib ($zlib): install zlib1g-dev"; exit 1; }

  local build=$stack/build
  # Debian's amd64 baseline: SSE2 only, the rest dispatched at run time.
  cmake -S "$stack/src/opencv" -B "$build" -G Ninja "${off[@]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$neutral" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_C_FLAGS_RELEASE="$flags" -DCMAKE_CXX_FLAGS_RELEASE="$flags" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DENABLE_PIC=ON \
    -DCPU_BASELINE=SSE2 -DCPU_BASELINE_DISABLE=SSE3 \
    -DWITH_ZLIB=ON -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/include \
    -DBUILD_LIST=core,imgproc -DBUILD_INFO_SKIP_TIMESTAMP=ON \
    "${opencv_install_layout[@]}" \
    >"$stack/configure.log" 2>&1 || { log "configure failed, see $stack/configure.log"; exit 1; }
  opencv_scrub_build_information "$build" "$cache" "$root"
  cmake --build "$build" --parallel "$jobs" >"$stack/build.log" 2>&1 ||
    { log "build failed, see $stack/build.log"; exit 1; }
  DESTDIR=$stack/stage cmake --install "$build" >/dev/null
  mv "$stack/stage$neutral" "$prefix"
  { grep -rlIF "$neutral" "$prefix" || true; } | while read -r file; do sed -i "s|$neutral|$prefix|g" "$file"; done
  local record=$prefix/share/unitytobrel/packages/opencv
  mkdir -p "$record"
  { echo "name opencv"; echo "licence Apache-2.0"; echo "dependencies"; cat "$stack/src/opencv.source"; } \
    >"$record/package"
  cp "$stack/src/opencv/debian/copyright" "$record/debian-copyright"
  cp "$stack/src/opencv/LICENSE" "$record/"
  (cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$record/files.txt"
  # The sources and the build tree are large and not needed once installed;
  # the logs stay.
  rm -rf "$stack/src" "$build" "$stack/stage"
  touch "$stack/complete"
  log "built in $((SECONDS - start)) s"
  echo "$prefix"
}

# The whole body is read before it runs, and the exit with the call: an edit
# of this file during a build does not change the running one.
main; exit
