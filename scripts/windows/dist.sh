#!/usr/bin/env bash
# Writes the self-contained Unity plug-in folder of a Windows build:
#   scripts/windows/dist.sh ARCH STACK_PREFIX BUILD_DIR OUT_DIR
# OUT_DIR/UnityTobrel.dll, every DLL it and its GStreamer plug-ins need
# beside it, the plug-ins in OUT_DIR/gstreamer-1.0/, and data/ (the scene
# camera's camera file and patterns). Fails when a needed DLL is not found.
set -euo pipefail
arch=$1 prefix=$2 build_dir=$3 out=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
triple=$arch-w64-mingw32

# The GStreamer plug-ins the capture kit and virtual cameras use, as the
# stack builds them.
mapfile -t plugins < <(awk '!/^#/ && NF == 3 { print $3 }' "$root/scripts/windows/plugins.txt")

# Where MinGW's own runtime DLLs are.
search=("$prefix/bin")
for dir in /usr/lib/gcc/"$triple"/*-posix /usr/"$triple"/lib; do
  [[ -d $dir ]] && search+=("$dir")
done

rm -rf "$out"
mkdir -p "$out/gstreamer-1.0"
cp "$build_dir/plugin/UnityTobrel.dll" "$out/"
for plugin in "${plugins[@]}"; do
  file=$prefix/lib/gstreamer-1.0/libgst$plugin.dll
  if [[ -f $file ]]; then
    cp "$file" "$out/gstreamer-1.0/"
  else
    echo "dist: plug-in $plugin missing from the stack ($file)" >&2
    exit 1
  fi
done

# The DLLs a PE file imports that are not Windows' own: found in the stack or
# MinGW's runtime folders, copied beside UnityTobrel.dll, then their imports.
declare -A seen=()
queue=("$out/UnityTobrel.dll" "$out"/gstreamer-1.0/*.dll)
while ((${#queue[@]})); do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r name; do
    key=${name,,}
    [[ -n ${seen[$key]:-} ]] && continue
    seen[$key]=1
    found=
    for dir in "${search[@]}"; do
      if [[ -f $dir/$name ]]; then found=$dir/$name; break; fi
    done
    [[ -n $found ]] || continue  # a system DLL (kernel32, msvcrt, ole32, ...)
    cp "$found" "$out/"
    queue+=("$out/$name")
  done < <("$triple-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Debugging information and the symbols no other module links stay in the
# build tree.
for dll in "$out"/*.dll "$out"/gstreamer-1.0/*.dll; do
  "$triple-strip" --strip-unneeded "$dll"
done

mkdir -p "$out/data/patterns"
cp "$root/data/camera_640x480.dat" "$out/data/"
cp "$root"/data/patterns/*.patt "$out/data/patterns/"
echo "dist: $out ($(find "$out" -name '*.dll' | wc -l) DLLs)"
