#!/usr/bin/env bash
# Builds the Windows dependency stack of UnityTobrel from Debian's own source
# packages with Debian's mingw-w64:
#   zlib, pcre2, libffi, libpng, libjpeg-turbo  static libraries
#   a no-translation libintl                    static library
#   GLib, GStreamer core, -base, -good, -bad     DLLs and GStreamer plug-ins
#   OpenCV core/imgproc/imgcodecs/calib3d        static libraries
#   GoogleTest (from the build machine's sources) static libraries
#
#   scripts/windows/stack.sh [x86_64|i686]
#
# The stack is installed under ${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel/,
# in a folder keyed by the architecture and a hash of the recipe (this script,
# the pinned versions, the patches, the libintl sources, the toolchain file),
# so a rerun with the same recipe reuses it and a changed recipe rebuilds it.
# Prints the stack's prefix as its last line. TOBREL_STACK_JOBS sets the build
# parallelism (default: 6, at most the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
arch=${1:-x86_64}
case $arch in
  x86_64 | i686) ;;
  *) echo "stack: unknown architecture '$arch' (x86_64 or i686)" >&2; exit 2 ;;
esac
triple=$arch-w64-mingw32
jobs=${TOBREL_STACK_JOBS:-6}
if (( jobs > $(nproc) )); then jobs=$(nproc); fi

cache=${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel
recipe_files=(
  "$here/stack.sh" "$here/sources.txt" "$root/cmake/toolchains/mingw.cmake"
  "$root/scripts/lib/debian-source.sh" "$root/scripts/lib/opencv-options.sh"
  "$here"/libintl/* "$here"/patches/*/*
)
recipe() {
  local f
  echo "$arch"
  for f in "${recipe_files[@]}"; do
    if [[ -f $f ]]; then
      echo "${f#"$root"/}"
      cat "$f"
    fi
  done
}
key=$(recipe | sha256sum | cut -c1-16)
stack=$cache/windows-$arch-$key
prefix=$stack/prefix
if [[ -f $stack/complete ]]; then
  echo "stack: cached ($stack)" >&2
  echo "$prefix"
  exit 0
fi

log() { echo "stack[$arch]: $*" >&2; }
# An interrupted build of the same recipe goes on after its last finished
# package (stamps/), each unfinished one from the start.
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/bin" "$stack/src" "$stack/build" "$stack/stamps" \
  "$cache/sources"
log "building into $stack with $jobs jobs"

# --- sources ---------------------------------------------------------------
source "$root/scripts/lib/debian-source.sh"
source "$root/scripts/lib/opencv-options.sh"

# Unpacks NAME with Debian's own patches applied, then ours
# (scripts/windows/patches/NAME/*.patch, in name order). Prints the folder.
unpack() {
  debian_source_unpack "$1" "$stack/src/$1" "$here/patches/$1"
  echo "$stack/src/$1"
}

# --- build helpers ---------------------------------------------------------
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH='' PKG_CONFIG_SYSROOT_DIR=''
cc=$triple-gcc-posix
cxx=$triple-g++-posix
# 32-bit x86: SSE2 arithmetic instead of x87's 80-bit registers for the
# Meson-built packages (GLib, GStreamer's video conversion and scaling), as
# the toolchain file sets for the CMake-built ones (OpenCV), so that results
# match the 64-bit build's. zlib, libintl and libffi compute no such values.
meson_arch_args=
[[ $arch == i686 ]] && meson_arch_args=", '-msse2', '-mfpmath=sse'"
# C++ links libgcc in on 64-bit; 32-bit x86 unwinds through
# libgcc_s_dw2-1.dll, with which every module registers its unwind tables
# (see CMakeLists.txt), so there it stays shared.
cpp_libgcc="'-static-libgcc'"
[[ $arch == i686 ]] && cpp_libgcc="'-shared-libgcc'"

cross_file=$stack/meson-cross.ini
cat >"$cross_file" <<EOF
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$triple-gcc-ar-posix'
strip = '$triple-strip'
windres = '$triple-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig'
# Answers for GLib's run checks, which a cross build cannot run.
growing_stack = false
have_c99_vsnprintf = true
have_c99_snprintf = true
have_unix98_printf = true
va_val_copy = true

[built-in options]
c_args = ['-I$prefix/include'$meson_arch_args]
cpp_args = ['-I$prefix/include'$meson_arch_args]
c_link_args = ['-L$prefix/lib']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = '$( [[ $arch == i686 ]] && echo x86 || echo x86_64 )'
cpu = '$arch'
endian = 'little'
EOF

cmake_build() {
  local src=$1 name=$2
  shift 2
  rm -rf "$stack/build/$name"
  cmake -S "$src" -B "$stack/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw.cmake" \
    -DTOBREL_MINGW_ARCH="$arch" -DTOBREL_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$stack/build/$name.configure.log" 2>&1 ||
    { log "$name: configure failed, see $stack/build/$name.configure.log"; exit 1; }
  cmake --build "$stack/build/$name" --parallel "$jobs" >"$stack/build/$name.build.log" 2>&1 ||
    { log "$name: build failed, see $stack/build/$name.build.log"; exit 1; }
  cmake --install "$stack/build/$name" >/dev/null
}

meson_build() {
  local src=$1 name=$2
  shift 2
  rm -rf "$stack/build/$name"
  meson setup "$stack/build/$name" "$src" --cross-file "$cross_file" --prefix "$prefix" \
    --libdir lib --buildtype release --default-library shared --wrap-mode nodownload \
    "$@" >"$stack/build/$name.configure.log" 2>&1 ||
    { log "$name: configure failed, see $stack/build/$name.configure.log"; exit 1; }
  ninja -C "$stack/build/$name" -j "$jobs" >"$stack/build/$name.build.log" 2>&1 ||
    { log "$name: build failed, see $stack/build/$name.build.log"; exit 1; }
  meson install -C "$stack/build/$name" --no-rebuild >/dev/null
}

timed() {
  local name=$1 start=$SECONDS
  shift
  if [[ -f $stack/stamps/$name ]]; then return; fi
  log "$name"
  "$@"
  touch "$stack/stamps/$name"
  log "$name done in $((SECONDS - start)) s"
}

# --- the packages ----------------------------------------------------------
build_zlib() {
  # Debian's tarball has no win32/ makefile: compile the library directly.
  local src obj=$stack/build/zlib
  src=$(unpack zlib)
  mkdir -p "$obj"
  local f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
    "$cc" -O2 -I"$src" -c "$src/$f.c" -o "$obj/$f.o"
  done
  "$triple-ar" rcs "$prefix/lib/libz.a" "$obj"/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libintl() {
  local obj=$stack/build/libintl
  mkdir -p "$obj"
  "$cc" -O2 -c "$here/libintl/intl.c" -o "$obj/intl.o"
  "$triple-ar" rcs "$prefix/lib/libintl.a" "$obj/intl.o"
  cp "$here/libintl/libintl.h" "$prefix/include/"
}

build_pcre2() {
  cmake_build "$(unpack pcre2)" pcre2 -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF
  grep -q PCRE2_STATIC "$prefix/lib/pkgconfig/libpcre2-8.pc" ||
    sed -i 's/^Cflags: \(.*\)/Cflags: \1 -DPCRE2_STATIC/' "$prefix/lib/pkgconfig/libpcre2-8.pc"
}

build_libffi() {
  local src obj=$stack/build/libffi
  src=$(unpack libffi)
  mkdir -p "$obj"
  (cd "$obj" && "$src/configure" --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
    --disable-shared --enable-static --disable-docs --disable-multi-os-directory \
    CC="$cc" CXX="$cxx" >"$obj.configure.log" 2>&1) || { log "libffi: configure failed, see $obj.configure.log"; exit 1; }
  make -C "$obj" -j "$jobs" >"$obj.build.log" 2>&1 || { log "libffi: build failed, see $obj.build.log"; exit 1; }
  make -C "$obj" install >/dev/null 2>&1
  sed -i 's/^Cflags: \(.*\)/Cflags: \1 -DFFI_STATIC_BUILD/' "$prefix/lib/pkgconfig/libffi.pc"
}

build_libpng() {
  cmake_build "$(unpack libpng1.6)" libpng -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="$prefix"
  local pc
  for pc in "$prefix"/lib/pkgconfig/libpng*.pc; do
    # Also for shared consumers, which read Libs only.
    grep -q '^Libs:.*-lz' "$pc" || sed -i 's/^Libs: \(.*\)/Libs: \1 -lz/' "$pc"
  done
}

build_libjpeg() {
  # libjpeg-turbo takes a relative library folder as relative to the build.
  cmake_build "$(unpack libjpeg-turbo)" libjpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DCMAKE_INSTALL_LIBDIR="$prefix/lib"
}

build_glib() {
  meson_build "$(unpack glib2.0)" glib -Dtests=false -Dinstalled_tests=false -Dman=false \
    -Dgtk_doc=false -Ddtrace=false -Dsystemtap=false -Dsysprof=disabled -Dlibmount=disabled \
    -Dselinux=disabled -Dxattr=false -Dnls=disabled -Dlibelf=disabled -Doss_fuzz=disabled
}

gst_common=(-Dnls=disabled -Ddoc=disabled -Dtests=disabled -Dexamples=disabled -Dintrospection=disabled)

build_gstreamer() {
  meson_build "$(unpack gstreamer1.0)" gstreamer "${gst_common[@]}" -Dbenchmarks=disabled \
    -Dtools=disabled -Dcheck=disabled -Dlibunwind=disabled -Dlibdw=disabled \
    -Dbash-completion=disabled -Dgst_debug=true -Dgst_parse=true -Dregistry=true
}

build_gst_base() {
  meson_build "$(unpack gst-plugins-base1.0)" gst-plugins-base -Dauto_features=disabled \
    "${gst_common[@]}" -Dtools=disabled -Dorc=disabled -Dgl=disabled \
    -Dapp=enabled -Dvideoconvertscale=enabled -Dvideorate=enabled -Dvideotestsrc=enabled \
    -Dtypefind=enabled -Dplayback=enabled -Dpbtypes=enabled -Drawparse=enabled
}

build_gst_good() {
  meson_build "$(unpack gst-plugins-good1.0)" gst-plugins-good -Dauto_features=disabled \
    -Dnls=disabled -Ddoc=disabled -Dtests=disabled -Dexamples=disabled -Dorc=disabled -Dpng=enabled -Djpeg=enabled -Dimagefreeze=enabled \
    -Disomp4=enabled -Dmatroska=enabled -Davi=enabled -Dmultifile=enabled -Dvideobox=enabled
}

build_gst_bad() {
  # The Media Foundation plug-in is C++: its runtime is linked in, as the
  # library's is, so that no libstdc++ DLL ships (the option replaces the
  # cross file's link arguments, hence the folder again).
  meson_build "$(unpack gst-plugins-bad1.0)" gst-plugins-bad -Dauto_features=disabled \
    "${gst_common[@]}" -Dorc=disabled -Dgpl=disabled -Dwinks=enabled -Dmediafoundation=enabled \
    "-Dcpp_link_args=['-L$prefix/lib', '-static-libstdc++', $cpp_libgcc]"
}

build_opencv() {
  local off=("${opencv_off[@]}") option
  for option in WITH_DSHOW WITH_MSMF WITH_DIRECTX BUILD_WITH_STATIC_CRT; do
    off+=("-D$option=OFF")
  done
  # 32-bit x86 gets the instruction sets of OpenCV's 64-bit defaults (its
  # own 32-bit defaults stop at SSE2 and AVX): a filter's SSE2 path rounds
  # differently from the AVX2 one (FMA) that the 64-bit builds run.
  local cpu=()
  [[ $arch == i686 ]] && cpu=(-DCPU_BASELINE=SSE3 "-DCPU_DISPATCH=SSE4_1;SSE4_2;AVX;FP16;AVX2")
  # PNG and JPEG (also what reads Motion-JPEG clips) from the stack's
  # libraries; windows of Windows' own for the demo's live view.
  cmake_build "$(unpack opencv)" opencv "${off[@]}" "${cpu[@]}" -DWITH_PNG=ON -DWITH_JPEG=ON -DWITH_WIN32UI=ON \
    -DBUILD_LIST=core,imgproc,imgcodecs,calib3d,features2d,flann,videoio,highgui \
    "${opencv_install_layout[@]}" -DOpenCV_INSTALL_BINARIES_PREFIX= -DOPENCV_BIN_INSTALL_PATH=bin
}

build_googletest() {
  # Debian's libgtest-dev ships GoogleTest's sources.
  [[ -f /usr/src/googletest/CMakeLists.txt ]] || { log "GoogleTest's sources (libgtest-dev) are missing"; exit 1; }
  cmake_build /usr/src/googletest googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
}

main() {
  cd "$stack/build"
  local start=$SECONDS
  timed zlib build_zlib
  timed libintl build_libintl
  timed pcre2 build_pcre2
  timed libffi build_libffi
  timed libpng build_libpng
  timed libjpeg build_libjpeg
  timed glib build_glib
  timed gstreamer build_gstreamer
  timed gst-plugins-base build_gst_base
  timed gst-plugins-good build_gst_good
  timed gst-plugins-bad build_gst_bad
  timed opencv build_opencv
  timed googletest build_googletest
  log "whole stack in $((SECONDS - start)) s"

  # The sources and build trees are large and not needed once installed.
  cd "$stack"
  rm -rf "$stack/src" "$stack/build" "$stack/stamps"
  touch "$stack/complete"
  echo "$prefix"
}

# The whole body is read before it runs: an edit of this file during a build
# does not change the running one.
main
exit
