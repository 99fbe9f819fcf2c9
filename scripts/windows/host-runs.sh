#!/usr/bin/env bash
# Runs a Windows plug-in folder under Wine the way Unity loads it:
#   scripts/windows/host-runs.sh ARCH PLUGIN_DIR [HOST_DIR]
# PLUGIN_DIR is a plug-in folder as shipped (dist/windows-<arch>/, or one
# unpacked from a release); HOST_DIR holds tobrel-c-host.exe and
# libgstforeign.dll (default build-windows-ARCH/tests/host). The reference
# is the Linux build in build/ (scripts/setup.sh build).
#
# The folder is laid out as a Unity project's package folder
# (Assets/Plugins/Windows/<cpu>/) and as a player's flat one
# (<Game>_Data/Plugins/<cpu>/, every DLL and plug-in side by side), each
# under an ASCII path and under one with Latin accents, CJK letters, spaces
# and an @ (as a release's folder has); the package folder once read-only
# and once in a hostile GStreamer environment. The host program lies in a
# folder of its own (like Unity\Editor\), runs with the project or game
# folder as its working directory and no GST_* variable, loads the library
# as Mono does (LoadLibraryExW with the altered search order), passes UTF-8
# strings and sets the library's variables with SetEnvironmentVariableW.
# Each run streams every kind of virtual camera (a still, decodebin, uridecodebin,
# multifilesrc, AVI, MP4 and Matroska clips, a non-ASCII name), tracks the
# scene camera on every detection path and must print exactly what the
# Linux build prints, nothing on stderr; every shipped plug-in loads, both
# camera providers start (tobrel-devices), GLib and GStreamer complain of
# nothing (tobrel-glib), and nothing in the plug-in folder changes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
arch=${1:?usage: host-runs.sh ARCH PLUGIN_DIR [HOST_DIR]}
plugin_source=$(cd "${2:?usage: host-runs.sh ARCH PLUGIN_DIR [HOST_DIR]}" && pwd)
host_dir=${3:-$root/build-windows-$arch/tests/host}
fail() { echo "windows host runs: $*" >&2; exit 1; }
[[ -f $plugin_source/UnityTobrel.dll ]] || fail "no UnityTobrel.dll in $plugin_source"
[[ -f $host_dir/tobrel-c-host.exe && -f $host_dir/libgstforeign.dll ]] ||
  fail "no tobrel-c-host.exe and libgstforeign.dll in $host_dir: run scripts/windows/build.sh $arch first"
linux_host=$root/build/tests/host/tobrel-c-host
linux_library=$root/build/plugin/libUnityTobrel.so
[[ -x $linux_host && -f $linux_library ]] || fail "no Linux build to compare with: run scripts/setup.sh build first"
cpu=$([[ $arch == i686 ]] && echo x86 || echo x86_64)

source "$here/wine-env.sh" "$arch"
# Wine takes command lines and file names from the Unix side in its locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset WINEPATH
while read -r name; do unset "$name"; done < <(compgen -e | grep '^GST_' || true)

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; [[ -n ${TOBREL_KEEP_HOST_RUNS:-} ]] || rm -rf "$work"' EXIT
start_marker=$work/start
touch "$start_marker"

# --- media, made on Linux ---------------------------------------------------
media=$work/media
mkdir -p "$media/frames"
make_media() {
  gst-launch-1.0 -q "$@" >/dev/null || fail "cannot make test media: $*"
}
raw='videotestsrc pattern=smpte num-buffers=30 ! video/x-raw,width=160,height=120,framerate=30/1'
make_media videotestsrc pattern=ball num-buffers=1 ! video/x-raw,width=160,height=120 ! pngenc ! filesink location="$media/still.png"
make_media videotestsrc num-buffers=5 ! video/x-raw,width=160,height=120 ! pngenc ! multifilesink location="$media/frames/frame-%02d.png"
make_media $raw ! jpegenc ! avimux ! filesink location="$media/clip.avi"
make_media $raw ! jpegenc ! qtmux ! filesink location="$media/clip.mp4"
make_media $raw ! jpegenc ! matroskamux ! filesink location="$media/clip.mkv"

# TOBREL_VIRTUAL_CAMERAS for media in MEDIA_DIR, named in the host's
# spelling: `windows` (Z:/... as Wine shows Unix paths) or `linux`. The scene
# camera comes last, so it is device 0.
uri_of() { python3 -c 'import sys, urllib.parse; print("file://" + urllib.parse.quote(sys.argv[1], safe="/:"))' "$1"; }
cameras() {
  local dir=$1 spelling=$2 m uri
  if [[ $spelling == windows ]]; then
    m=$(winepath -w "$dir")
    m=${m//\\//}
    uri=$(uri_of "/$m/clip.mkv")
  else
    m=$dir
    uri=$(uri_of "$m/clip.mkv")
  fi
  local mode='160x120@30'
  printf '%s;' \
    "Still|filesrc location=\"$m/still.png\" ! pngdec ! imagefreeze|$mode" \
    "Decodebin|filesrc location=\"$m/clip.avi\" ! decodebin|$mode" \
    "URI|uridecodebin uri=$uri|$mode" \
    "Frames|multifilesrc location=\"$m/frames/frame-%02d.png\" loop=true caps=image/png,framerate=10/1 ! pngdec|$mode" \
    "AVI|filesrc location=\"$m/clip.avi\" ! avidemux ! jpegdec|$mode" \
    "MP4|filesrc location=\"$m/clip.mp4\" ! qtdemux ! jpegdec|$mode" \
    "Matroska|filesrc location=\"$m/clip.mkv\" ! matroskademux ! jpegdec|$mode" \
    "Caméra Zoë 日本|videotestsrc is-live=true|$mode"
  printf '%s' "scene|tobrelscenesrc live=false num-buffers=1|640x480@30"
}

# The Linux build's output, from a non-ASCII folder as well.
linux_media="$work/linux/Zoë Ünal 日本/media"
mkdir -p "$linux_media"
cp -r "$media"/. "$linux_media/"
"$linux_host" --cameras --paths --set "TOBREL_VIRTUAL_CAMERAS=$(cameras "$linux_media" linux)" \
  "$linux_library" "$root/data" >"$work/linux.txt" 2>"$work/linux.err" ||
  { cat "$work/linux.txt" "$work/linux.err" >&2; fail "the host failed on the Linux build"; }
grep -q '"Caméra Zoë 日本" .*streams' "$work/linux.txt" || { cat "$work/linux.txt" >&2; fail "the Linux build lost a camera"; }

# --- the layouts ------------------------------------------------------------
editor="$work/Program Files/Unity/Editor"
mkdir -p "$editor"
cp "$host_dir/tobrel-c-host.exe" "$editor/"
plugins=$(cd "$plugin_source/gstreamer-1.0" && ls libgst*.dll | sed 's/^libgst//; s/\.dll$//' | paste -sd, -)
plugin_count=$(tr ',' '\n' <<<"$plugins" | grep -c .)

# A Unity project: Assets/Plugins/Windows/<cpu>/ as shipped.
make_package() {
  local project=$1
  mkdir -p "$project/Assets/Plugins/Windows/$cpu" "$project/Assets/StreamingAssets"
  cp -r "$plugin_source"/. "$project/Assets/Plugins/Windows/$cpu/"
  cp -r "$media" "$project/Assets/StreamingAssets/media"
}
# A player build: every DLL flat in <Game>_Data/Plugins/<cpu>/, the data in
# StreamingAssets/ (a player copies no data/ folder beside the plug-ins).
make_player() {
  local game=$1 name=$2
  local plugins_dir="$game/${name}_Data/Plugins/$cpu"
  mkdir -p "$plugins_dir" "$game/${name}_Data/StreamingAssets"
  cp "$plugin_source"/*.dll "$plugin_source"/gstreamer-1.0/*.dll "$plugins_dir/"
  cp -r "$plugin_source/data" "$game/${name}_Data/StreamingAssets/data"
  cp -r "$media" "$game/${name}_Data/StreamingAssets/media"
}

snapshot() { (cd "$1" && find . -printf '%p %s %T@\n' | sort); }
win() { winepath -w "$1"; }

# run NAME PLUGIN_FOLDER DATA_DIR WORKING_DIR MEDIA_DIR [HOST OPTION...]
run() {
  local name=$1 folder=$2 data=$3 cwd=$4 media_dir=$5
  shift 5
  local out=$work/$name.out err=$work/$name.err log=$work/$name.gst.log status=0
  snapshot "$folder" >"$work/$name.before"
  (cd "$cwd" && wine "$editor/tobrel-c-host.exe" \
    --set "GST_DEBUG=tobrel-devices:4,tobrel-glib:4" --set "GST_DEBUG_FILE=$(win "$log")" \
    --set "TOBREL_VIRTUAL_CAMERAS=$(cameras "$media_dir" windows)" "$@" \
    --plugins "$plugins" --cameras --paths "$(win "$folder/UnityTobrel.dll")" "$(win "$data")") \
    >"$out" 2>"$err" || status=$?
  tr -d '\r' <"$out" >"$out.txt"
  ((status == 0)) || { cat "$out.txt" "$err" >&2; fail "$name: the host failed (exit code $status)"; }
  [[ ! -s $err ]] || { cat "$err" >&2; fail "$name: something printed on stderr (above)"; }
  grep -qx "plug-ins: $plugin_count of $plugin_count load" "$out.txt" ||
    { grep '^plug-in' "$out.txt" >&2; fail "$name: not every shipped plug-in loads"; }
  grep -v '^plug-ins: ' "$out.txt" | diff "$work/linux.txt" - >&2 ||
    fail "$name: the results differ from the Linux build's (above: < Linux, > Windows)"
  local provider
  for provider in mfdeviceprovider ksdeviceprovider; do
    grep -q "device provider $provider started" "$log" || fail "$name: the provider $provider did not start"
  done
  if grep -E '(WARN|ERROR) +tobrel-glib' "$log" >&2; then fail "$name: GLib or GStreamer complained (above)"; fi
  snapshot "$folder" | diff "$work/$name.before" - >&2 || fail "$name: the plug-in folder changed (above)"
  echo "windows host runs: $name: $(grep -c '^camera ' "$out.txt") cameras stream, $plugin_count plug-ins load, results as on Linux"
}

project="$work/users/dev/Projects/MyGame"
make_package "$project"
run editor "$project/Assets/Plugins/Windows/$cpu" "$project/Assets/Plugins/Windows/$cpu/data" "$project" \
  "$project/Assets/StreamingAssets/media"

# Read-only, as in a package cache or a locked-down install.
project="$work/users/Zoë Ünal/My Project 日本 @2"
make_package "$project"
package="$project/Assets/Plugins/Windows/$cpu"
chmod -R a-w "$package"
run editor-non-ascii-read-only "$package" "$package/data" "$project" "$project/Assets/StreamingAssets/media"

game="$work/users/dev/Downloads/MyGame"
make_player "$game" MyGame
run player "$game/MyGame_Data/Plugins/$cpu" "$game/MyGame_Data/StreamingAssets/data" "$game" \
  "$game/MyGame_Data/StreamingAssets/media" \
  --set "TOBREL_DATA_DIR=$(win "$game/MyGame_Data/StreamingAssets/data")" --loader dll-dir

game="$work/users/Zoë Ünal/Downloads/My Game 游戏"
make_player "$game" "My Game 游戏"
run player-non-ascii "$game/My Game 游戏_Data/Plugins/$cpu" "$game/My Game 游戏_Data/StreamingAssets/data" "$game" \
  "$game/My Game 游戏_Data/StreamingAssets/media" \
  --set "TOBREL_DATA_DIR=$(win "$game/My Game 游戏_Data/StreamingAssets/data")"

# Another GStreamer installation's settings point at plug-ins that end the
# process when loaded; its registry variable at a file that must stay
# unwritten. XDG_DATA_HOME stands for %LOCALAPPDATA% (GLib's user data
# folder, where GStreamer looks for the user's plug-ins).
foreign="$work/Other GStreamer"
mkdir -p "$foreign/plugins" "$foreign/system" "$foreign/user data/gstreamer-1.0/plugins"
for dir in "$foreign/plugins" "$foreign/system" "$foreign/user data/gstreamer-1.0/plugins"; do
  cp "$host_dir/libgstforeign.dll" "$dir/"
done
run hostile-environment "$package" "$package/data" "$project" "$project/Assets/StreamingAssets/media" \
  --set "GST_PLUGIN_PATH=$(win "$foreign/plugins")" --set "GST_PLUGIN_PATH_1_0=$(win "$foreign/plugins")" \
  --set "GST_PLUGIN_SYSTEM_PATH=$(win "$foreign/system")" --set "GST_PLUGIN_SYSTEM_PATH_1_0=$(win "$foreign/system")" \
  --set "GST_REGISTRY=$(win "$foreign/registry.bin")" --set "GST_REGISTRY_1_0=$(win "$foreign/registry.bin")" \
  --set "XDG_DATA_HOME=$(win "$foreign/user data")"
[[ ! -e $foreign/registry.bin ]] || fail "hostile-environment: GStreamer wrote the other installation's registry"
ls "$foreign/user data/UnityTobrel/gstreamer-1.0/"registry.*.bin >/dev/null 2>&1 ||
  fail "hostile-environment: no registry of the library's own in the user's data folder"

# The registry lives in %LOCALAPPDATA%\UnityTobrel\, not in the Internet cache.
registry=$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/UnityTobrel/gstreamer-1.0/registry.*.bin' \
  -newer "$start_marker" 2>/dev/null | head -n 1)
[[ -n $registry ]] || fail "no registry written under %LOCALAPPDATA%\\UnityTobrel\\gstreamer-1.0\\"
echo "windows host runs: $arch passed (registry in ${registry#"$WINEPREFIX/"})"
