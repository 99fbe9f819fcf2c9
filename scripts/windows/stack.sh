#!/usr/bin/env bash
# Builds the Windows dependency stack of UnityTobrel from Debian's own source
# packages with Debian's mingw-w64:
#   zlib, pcre2, libffi, libpng, libjpeg-turbo  static libraries
#   a no-translation libintl                    static library
#   GLib, GStreamer core, -base, -good, -bad     DLLs and GStreamer plug-ins
#   OpenCV core/imgproc/imgcodecs/calib3d        static libraries
#   GoogleTest (from the build machine's sources) static libraries
#
#   scripts/windows/stack.sh [x86_64|i686]          builds (or reuses) it, prints its prefix last
#   scripts/windows/stack.sh --keys [x86_64|i686]   prints each package's key, builds nothing
#
# Every package has a key: a hash of its recipe (its build function and the
# helpers it runs, its pinned version, its patches), the versions of the
# tools that build it and its dependencies' keys. A package is built once per
# key into ${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel/windows-<arch>-packages/,
# so a change of one package's recipe rebuilds it and the packages built on
# it only. The stack, keyed by all the packages' keys, is put together from
# them in windows-<arch>-<key>/prefix/, with the record of what each package
# is and installed in prefix/share/unitytobrel/packages/ (the release's
# notices are made from it). TOBREL_STACK_JOBS sets the build parallelism
# (default: 6, at most the number of cores). Two runs never build the same
# key at once: the second waits for the first and reuses its result.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
keys_only=
if [[ ${1:-} == --keys ]]; then
  keys_only=1
  shift
fi
arch=${1:-x86_64}
case $arch in
  x86_64 | i686) ;;
  *) echo "stack: unknown architecture '$arch' (x86_64 or i686)" >&2; exit 2 ;;
esac
triple=$arch-w64-mingw32
jobs=${TOBREL_STACK_JOBS:-6}
if (( jobs > $(nproc) )); then jobs=$(nproc); fi
cache=${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel
packages_cache=$cache/windows-$arch-packages

source "$root/scripts/lib/debian-source.sh"
source "$root/scripts/lib/opencv-options.sh"
source "$root/scripts/lib/build-cache.sh"

# The packages in build order.
#   name              Debian source        builder    licence                 dependencies
package_table="
zlib                zlib                 cc         Zlib                    -
libintl             -                    cc         MIT                     -
pcre2               pcre2                cmake      BSD-3-Clause            -
libffi              libffi               autotools  MIT                     -
libpng              libpng1.6            cmake      Libpng                  zlib
libjpeg             libjpeg-turbo        cmake      IJG,BSD-3-Clause,Zlib   -
glib                glib2.0              meson      LGPL-2.1-or-later       zlib,pcre2,libffi,libintl
gstreamer           gstreamer1.0         meson      LGPL-2.1-or-later       glib
gst-plugins-base    gst-plugins-base1.0  meson      LGPL-2.1-or-later       gstreamer,zlib
gst-plugins-good    gst-plugins-good1.0  meson      LGPL-2.1-or-later       gst-plugins-base,libpng,libjpeg
gst-plugins-bad     gst-plugins-bad1.0   meson      LGPL-2.1-or-later       gst-plugins-base
opencv              opencv               cmake      Apache-2.0              zlib,libpng,libjpeg
googletest          -                    cmake      BSD-3-Clause            -
"
declare -A source_of=() builder_of=() licence_of=() deps_of=() key_of=()
package_names=()
while read -r name source builder licence deps; do
  [[ -n $name ]] || continue
  package_names+=("$name")
  source_of[$name]=$source builder_of[$name]=$builder licence_of[$name]=$licence
  deps_of[$name]=${deps//,/ }
  [[ $deps == - ]] && deps_of[$name]=
done <<<"$package_table"

# The install prefix compiled into the stack's files (GStreamer's plug-in
# folder, GLib's locale folder, OpenCV's build information): a folder of no
# machine. Each package installs below a staging folder; its text files
# (pkg-config and CMake files) are pointed at the stack's real prefix when
# the stack is put together.
neutral=/unitytobrel-stack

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
gst_common=(-Dnls=disabled -Ddoc=disabled -Dtests=disabled -Dexamples=disabled -Dintrospection=disabled)

# --- keys ------------------------------------------------------------------
tool_versions() {
  local tool
  for tool in "$@"; do
    printf '%s: ' "$tool"
    { "$tool" --version 2>/dev/null || echo missing; } | head -n 1
  done
}

builder_tools() {
  case $1 in
    cc) echo "$cc $triple-ar" ;;
    autotools) echo "$cc $cxx make pkg-config" ;;
    cmake) echo "$cc $cxx cmake ninja pkg-config" ;;
    meson) echo "$cc $cxx meson ninja pkg-config" ;;
  esac
}

# What makes a package: printed, hashed into its key.
package_recipe() {
  local name=$1 source=${source_of[$1]} builder=${builder_of[$1]} dep file
  echo "package $name for $arch, $builder, ${licence_of[$name]}"
  declare -f "build_${name//-/_}" record_package stage_root install_flags unpack
  case $builder in
    cmake) declare -f cmake_build; cat "$root/cmake/toolchains/mingw.cmake" ;;
    meson) declare -f meson_build write_cross_file; declare -p gst_common ;;
  esac
  declare -p neutral meson_arch_args cpp_libgcc
  if [[ $source != - ]]; then
    echo "source $source $(debian_source_version "$source")"
    declare -f debian_source_unpack
    grep -E "^$source[[:space:]]" "$here/plugins.txt" || true
    for file in "$here/patches/$source"/*; do
      [[ -f $file ]] && { echo "${file#"$root"/}"; cat "$file"; }
    done
  fi
  [[ $name == opencv ]] && declare -p opencv_off opencv_install_layout && declare -f opencv_scrub_build_information
  [[ $name == libintl ]] && cat "$here"/libintl/*
  [[ $name == googletest ]] && dpkg-query -W -f='libgtest-dev ${Version}\n' libgtest-dev 2>/dev/null
  # shellcheck disable=SC2046 # a list of tool names
  tool_versions $(builder_tools "$builder")
  for dep in ${deps_of[$name]}; do
    echo "dependency $dep ${key_of[$dep]}"
  done
}

compute_keys() {
  local name
  for name in "${package_names[@]}"; do
    key_of[$name]=$(package_recipe "$name" | sha256sum | cut -c1-16)
  done
}

# --- build helpers ---------------------------------------------------------
# Every package is built in $work (its folder in the package cache, or a
# scratch folder next to it) and installs into $work/stage$neutral.
stage_root() {
  echo "$work/stage"
}

# Compiler flags of every package: no folder of the build machine in the
# file names __FILE__ and the debugging information hold (the sources, the
# build tree, the stack's headers, this repository).
install_flags() {
  echo "-ffile-prefix-map=$work/src/= -ffile-prefix-map=$work/build/= -ffile-prefix-map=$prefix/=$neutral/" \
    "-ffile-prefix-map=$root/="
}

# Unpacks NAME with Debian's own patches applied, then ours
# (scripts/windows/patches/NAME/*.patch, in name order). Prints the folder.
unpack() {
  debian_source_unpack "$1" "$work/src/$1" "$here/patches/$1"
  echo "$work/src/$1"
}

write_cross_file() {
  local flags
  flags=$(install_flags | sed -E "s/([^ ]+)/'\1',/g; s/, *$//")
  cat >"$work/meson-cross.ini" <<EOF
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
c_args = ['-I$prefix/include', $flags$meson_arch_args]
cpp_args = ['-I$prefix/include', $flags$meson_arch_args]
c_link_args = ['-L$prefix/lib']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = '$( [[ $arch == i686 ]] && echo x86 || echo x86_64 )'
cpu = '$arch'
endian = 'little'
EOF
}

cmake_build() {
  local src=$1 name=$2 flags
  shift 2
  flags=$(install_flags)
  rm -rf "$work/build/$name"
  CFLAGS=$flags CXXFLAGS=$flags cmake -S "$src" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw.cmake" \
    -DTOBREL_MINGW_ARCH="$arch" -DTOBREL_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$neutral" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_PREFIX_PATH="$prefix" "$@" >"$work/build/$name.configure.log" 2>&1 ||
    { log "$name: configure failed, see $work/build/$name.configure.log"; exit 1; }
  cmake --build "$work/build/$name" --parallel "$jobs" >"$work/build/$name.build.log" 2>&1 ||
    { log "$name: build failed, see $work/build/$name.build.log"; exit 1; }
  DESTDIR=$(stage_root) cmake --install "$work/build/$name" >/dev/null
}

meson_build() {
  local src=$1 name=$2
  shift 2
  write_cross_file
  rm -rf "$work/build/$name"
  meson setup "$work/build/$name" "$src" --cross-file "$work/meson-cross.ini" --prefix "$neutral" \
    --libdir lib --buildtype release --default-library shared --wrap-mode nodownload \
    "$@" >"$work/build/$name.configure.log" 2>&1 ||
    { log "$name: configure failed, see $work/build/$name.configure.log"; exit 1; }
  ninja -C "$work/build/$name" -j "$jobs" >"$work/build/$name.build.log" 2>&1 ||
    { log "$name: build failed, see $work/build/$name.build.log"; exit 1; }
  meson install -C "$work/build/$name" --no-rebuild --destdir "$(stage_root)" >/dev/null
}

# -Dname=enabled for each plug-in of scripts/windows/plugins.txt that the
# Debian source package builds.
plugin_options() {
  awk -v s="$1" '$1 == s && $2 != "-" { print "-D" $2 "=enabled" }' "$here/plugins.txt"
}

log() { echo "stack[$arch]: $*" >&2; }

# --- the packages ----------------------------------------------------------
build_zlib() {
  # Debian's tarball has no win32/ makefile: compile the library directly.
  local src obj=$work/build/zlib out
  src=$(unpack zlib)
  out=$(stage_root)$neutral
  mkdir -p "$obj" "$out/lib/pkgconfig" "$out/include"
  local f
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
    # shellcheck disable=SC2046 # the flags are words
    "$cc" -O2 $(install_flags) -I"$src" -c "$src/$f.c" -o "$obj/$f.o"
  done
  "$triple-ar" rcs "$out/lib/libz.a" "$obj"/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$out/include/"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
  cat >"$out/lib/pkgconfig/zlib.pc" <<EOF
prefix=$neutral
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
  local obj=$work/build/libintl out
  out=$(stage_root)$neutral
  mkdir -p "$obj" "$out/lib" "$out/include"
  # shellcheck disable=SC2046 # the flags are words
  "$cc" -O2 $(install_flags) -c "$here/libintl/intl.c" -o "$obj/intl.o"
  "$triple-ar" rcs "$out/lib/libintl.a" "$obj/intl.o"
  cp "$here/libintl/libintl.h" "$out/include/"
}

build_pcre2() {
  cmake_build "$(unpack pcre2)" pcre2 -DBUILD_SHARED_LIBS=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF
  local pc=$(stage_root)$neutral/lib/pkgconfig/libpcre2-8.pc
  grep -q PCRE2_STATIC "$pc" || sed -i 's/^Cflags: \(.*\)/Cflags: \1 -DPCRE2_STATIC/' "$pc"
}

build_libffi() {
  local src obj=$work/build/libffi flags
  src=$(unpack libffi)
  flags="-g -O2 $(install_flags)"
  mkdir -p "$obj"
  (cd "$obj" && "$src/configure" --host="$triple" --prefix="$neutral" --libdir="$neutral/lib" \
    --disable-shared --enable-static --disable-docs --disable-multi-os-directory \
    CC="$cc" CXX="$cxx" CFLAGS="$flags" CXXFLAGS="$flags" >"$obj.configure.log" 2>&1) ||
    { log "libffi: configure failed, see $obj.configure.log"; exit 1; }
  make -C "$obj" -j "$jobs" >"$obj.build.log" 2>&1 || { log "libffi: build failed, see $obj.build.log"; exit 1; }
  make -C "$obj" install DESTDIR="$(stage_root)" >/dev/null 2>&1
  sed -i 's/^Cflags: \(.*\)/Cflags: \1 -DFFI_STATIC_BUILD/' "$(stage_root)$neutral/lib/pkgconfig/libffi.pc"
}

build_libpng() {
  cmake_build "$(unpack libpng1.6)" libpng -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="$prefix"
  local pc
  for pc in "$(stage_root)$neutral"/lib/pkgconfig/libpng*.pc; do
    # Also for shared consumers, which read Libs only.
    grep -q '^Libs:.*-lz' "$pc" || sed -i 's/^Libs: \(.*\)/Libs: \1 -lz/' "$pc"
  done
}

build_libjpeg() {
  # libjpeg-turbo takes a relative library folder as relative to the build.
  cmake_build "$(unpack libjpeg-turbo)" libjpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DCMAKE_INSTALL_LIBDIR="$neutral/lib"
}

build_glib() {
  meson_build "$(unpack glib2.0)" glib -Dtests=false -Dinstalled_tests=false -Dman=false \
    -Dgtk_doc=false -Ddtrace=false -Dsystemtap=false -Dsysprof=disabled -Dlibmount=disabled \
    -Dselinux=disabled -Dxattr=false -Dnls=disabled -Dlibelf=disabled -Doss_fuzz=disabled
}

build_gstreamer() {
  meson_build "$(unpack gstreamer1.0)" gstreamer "${gst_common[@]}" -Dbenchmarks=disabled \
    -Dtools=disabled -Dcheck=disabled -Dlibunwind=disabled -Dlibdw=disabled \
    -Dbash-completion=disabled -Dgst_debug=true -Dgst_parse=true -Dregistry=true
}

build_gst_plugins_base() {
  local plugins
  mapfile -t plugins < <(plugin_options gst-plugins-base1.0)
  meson_build "$(unpack gst-plugins-base1.0)" gst-plugins-base -Dauto_features=disabled \
    "${gst_common[@]}" -Dtools=disabled -Dorc=disabled -Dgl=disabled "${plugins[@]}"
}

build_gst_plugins_good() {
  local plugins
  mapfile -t plugins < <(plugin_options gst-plugins-good1.0)
  meson_build "$(unpack gst-plugins-good1.0)" gst-plugins-good -Dauto_features=disabled \
    -Dnls=disabled -Ddoc=disabled -Dtests=disabled -Dexamples=disabled -Dorc=disabled "${plugins[@]}"
}

build_gst_plugins_bad() {
  # The Media Foundation plug-in is C++: its runtime is linked in, as the
  # library's is, so that no libstdc++ DLL ships (the option replaces the
  # cross file's link arguments, hence the folder again).
  local plugins
  mapfile -t plugins < <(plugin_options gst-plugins-bad1.0)
  meson_build "$(unpack gst-plugins-bad1.0)" gst-plugins-bad -Dauto_features=disabled \
    "${gst_common[@]}" -Dorc=disabled -Dgpl=disabled "${plugins[@]}" \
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
    -DBUILD_LIST=core,imgproc,imgcodecs,calib3d,features2d,flann,videoio,highgui -DBUILD_INFO_SKIP_TIMESTAMP=ON \
    "${opencv_install_layout[@]}" -DOpenCV_INSTALL_BINARIES_PREFIX= -DOPENCV_BIN_INSTALL_PATH=bin
  # Its summary built in again without the build machine's folders (only
  # the file that holds it is compiled anew).
  opencv_scrub_build_information "$work/build/opencv" "$cache" "$root"
  cmake --build "$work/build/opencv" --parallel "$jobs" >>"$work/build/opencv.build.log" 2>&1 ||
    { log "opencv: build failed, see $work/build/opencv.build.log"; exit 1; }
  DESTDIR=$(stage_root) cmake --install "$work/build/opencv" >/dev/null
}

build_googletest() {
  # Debian's libgtest-dev ships GoogleTest's sources.
  [[ -f /usr/src/googletest/CMakeLists.txt ]] || { log "GoogleTest's sources (libgtest-dev) are missing"; exit 1; }
  cmake_build /usr/src/googletest googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
}

# What a package is, for the notices: record/package (name, licence, the
# Debian source package and the version built, the pinned one), its licence
# and copyright files, and files.txt, what it installed.
record_package() {
  local name=$1 out=$work/record src
  mkdir -p "$out"
  {
    echo "name $name"
    echo "licence ${licence_of[$name]}"
    echo "dependencies ${deps_of[$name]}"
    if [[ ${source_of[$name]} != - ]]; then cat "$work/src/${source_of[$name]}.source"; fi
  } >"$out/package"
  src=$work/src/${source_of[$name]}
  if [[ ${source_of[$name]} != - ]]; then
    cp "$src/debian/copyright" "$out/debian-copyright"
    find "$src" -maxdepth 1 -type f \( -iname 'COPYING*' -o -iname 'LICENSE*' -o -iname 'LICENCE*' \
      -o -iname 'NOTICE*' -o -iname 'README.ijg' \) -exec cp {} "$out/" \;
  fi
  (cd "$work/files" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$out/files.txt"
}

# Builds NAME into the package cache unless its key is there already.
build_package() {
  local name=$1 key=${key_of[$1]}
  local done_dir=$packages_cache/$name-$key
  [[ -f $done_dir/complete ]] && return
  mkdir -p "$packages_cache"
  exec 8>"$done_dir.lock"
  flock 8
  if [[ ! -f $done_dir/complete ]]; then
    local start=$SECONDS
    log "$name ($key)"
    rm -rf "$done_dir"
    work=$done_dir
    mkdir -p "$work/src" "$work/build"
    "build_${name//-/_}"
    mv "$(stage_root)$neutral" "$work/files"
    # The package's text files name the stack it was built in: name no
    # stack, so that any stack can use it.
    { grep -rlIF "$prefix" "$work/files" || true; } | while read -r file; do sed -i "s|$prefix|$neutral|g" "$file"; done
    record_package "$name"
    # The sources and build trees are large and not needed once installed.
    rm -rf "$work/src" "$work/build" "$(stage_root)"
    touch "$work/complete"
    log "$name done in $((SECONDS - start)) s"
  fi
  flock -u 8
  exec 8>&-
}

# Copies NAME's files into the stack's prefix and points their text files at it.
add_package() {
  local name=$1 from=$packages_cache/$1-${key_of[$1]}
  cp -a "$from/files/." "$prefix/"
  (cd "$from/files" && grep -rlIF "$neutral" . || true) | while read -r file; do
    sed -i "s|$neutral|$prefix|g" "$prefix/$file"
  done
  mkdir -p "$prefix/share/unitytobrel/packages"
  cp -a "$from/record" "$prefix/share/unitytobrel/packages/$name"
}

main() {
  compute_keys
  if [[ -n $keys_only ]]; then
    local name
    for name in "${package_names[@]}"; do echo "$name ${key_of[$name]}"; done
    return
  fi
  local all
  all=$(for name in "${package_names[@]}"; do echo "$name ${key_of[$name]}"; done | sha256sum | cut -c1-16)
  stack=$cache/windows-$arch-$all
  prefix=$stack/prefix
  if build_cache_ready "$stack"; then
    log "cached ($stack)"
    echo "$prefix"
    return
  fi
  local start=$SECONDS name
  log "putting together $stack with $jobs jobs"
  rm -rf "$stack"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/bin"
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH='' PKG_CONFIG_SYSROOT_DIR=''
  for name in "${package_names[@]}"; do
    build_package "$name"
    add_package "$name"
  done
  touch "$stack/complete"
  log "whole stack in $((SECONDS - start)) s"
  echo "$prefix"
}

# The whole body is read before it runs, and the exit with the call: an edit
# of this file during a build does not change the running one.
main; exit
