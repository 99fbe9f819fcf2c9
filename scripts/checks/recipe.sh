#!/usr/bin/env bash
# The recipe of the builds from Debian's sources, without building:
# - the Windows stack's package keys (scripts/windows/stack.sh --keys) on a
#   copy of the scripts: a change of one package's recipe changes that
#   package's key and those of the packages built on it, nothing else;
#   tool upgrades reach the packages those tools build;
# - the choice of the Debian revision to build on made-up lists of served
#   versions, and a fetch through stand-ins for apt that serve no longer the
#   pinned revision, then nothing (offline);
# - the deb-src entries derived from made-up apt configurations in both of
#   apt's formats.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    echo "  ok: $1"
  else
    echo "  FAILED: $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

echo "== package keys"
copy() {
  rm -rf "$work/repo"
  mkdir -p "$work/repo/scripts" "$work/repo/cmake"
  cp -R "$root/scripts/windows" "$root/scripts/lib" "$work/repo/scripts/"
  cp -R "$root/cmake/toolchains" "$work/repo/cmake/"
}
keys() { "$work/repo/scripts/windows/stack.sh" --keys x86_64; }
changed() {  # the packages whose key differs from $base
  join <(sort <<<"$base") <(sort <<<"$1") | awk '$2 != $3 { print $1 }' | sort | paste -sd' '
}
# A stand-in for a tool on PATH that reports another version.
fake_tool() {
  mkdir -p "$work/bin"
  printf '#!/bin/sh\necho "%s 99.0 (a newer one)"\n' "$1" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stack=scripts/windows/stack.sh
# description | edit of the copy | the packages whose key changes
cases=(
  "a comment outside and inside the build functions|sed -i -e '1a # a new comment' -e 's/^build_libpng() {/&\n  # a comment/' $stack|"
  "libpng's build options|sed -i 's/-DPNG_TESTS=OFF/-DPNG_TESTS=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF/' $stack|gst-plugins-good libpng opencv"
  "a patch of GLib|mkdir -p scripts/windows/patches/glib2.0 && echo x >scripts/windows/patches/glib2.0/0001-x.patch|glib gst-plugins-bad gst-plugins-base gst-plugins-good gstreamer"
  "GStreamer's pinned version|sed -i 's/^gstreamer1.0 .*/gstreamer1.0 1.22.0-2+deb12u2/' scripts/windows/sources.txt|gst-plugins-bad gst-plugins-base gst-plugins-good gstreamer"
  "one more plug-in of -good|echo 'gst-plugins-good1.0 flv flv' >>scripts/windows/plugins.txt|gst-plugins-good"
  "the CMake toolchain file|echo '# x' >>cmake/toolchains/mingw.cmake|gst-plugins-bad gst-plugins-base gst-plugins-good glib googletest gstreamer libjpeg libpng opencv pcre2"
  "the libintl sources|echo '/* x */' >>scripts/windows/libintl/intl.c|glib gst-plugins-bad gst-plugins-base gst-plugins-good gstreamer libintl"
  "an upgraded Meson|fake_tool meson|glib gst-plugins-bad gst-plugins-base gst-plugins-good gstreamer"
  "an upgraded compiler|fake_tool x86_64-w64-mingw32-gcc-posix|gst-plugins-bad gst-plugins-base gst-plugins-good glib googletest gstreamer libffi libintl libjpeg libpng opencv pcre2 zlib"
)
copy
base=$(keys)
check "a key for each of the 13 packages" 13 "$(grep -c . <<<"$base")"
check "keys are the same on a second run" "$base" "$(keys)"
check "the 32-bit stack has keys of its own" "" \
  "$(join <(sort <<<"$base") <("$work/repo/scripts/windows/stack.sh" --keys i686 | sort) | awk '$2 == $3')"
for entry in "${cases[@]}"; do
  IFS='|' read -r description edit expected <<<"$entry"
  copy
  rm -rf "$work/bin"
  (cd "$work/repo" && eval "$edit")
  after=$(PATH=$work/bin:$PATH keys)
  check "$description" "$(tr ' ' '\n' <<<"$expected" | sort | paste -sd' ')" "$(changed "$after")"
done

echo "== the Debian revision built"
source "$root/scripts/lib/debian-source.sh"
# pinned | served versions (comma-separated) | chosen ("-" when none)
choices=(
  "1.22.0-4+deb12u7|1.22.0-4+deb12u9,1.22.0-4+deb12u7,1.24.2-1|1.22.0-4+deb12u7"
  "1.22.0-4+deb12u7|1.22.0-4+deb12u8,1.22.0-4+deb12u10,1.24.2-1|1.22.0-4+deb12u10"
  "1.22.0-4+deb12u7|1.22.0-4+deb12u6|1.22.0-4+deb12u6"
  "1:1.2.13.dfsg-1|1:1.2.13.dfsg-3,1.2.13.dfsg-5,1:1.3.dfsg-1|1:1.2.13.dfsg-3"
  "4.6.0+dfsg-12|4.6.0+dfsg-13~bpo1,4.6.0+dfsg-12+b1|4.6.0+dfsg-13~bpo1"
  "2.74.6-2+deb12u6|2.74.7-1,2.76.0-1|-"
  "2.74.6-2+deb12u6||-"
)
for entry in "${choices[@]}"; do
  IFS='|' read -r pinned served expected <<<"$entry"
  got=$(tr ',' '\n' <<<"$served" | debian_source_choose "$pinned" || echo -)
  check "pinned $pinned, served ${served:-nothing}" "$expected" "$got"
done

# A fetch through stand-ins for apt-cache and apt-get: the archive serves a
# newer revision only, then (offline) nothing.
mkdir -p "$work/apt" "$work/sources" "$work/repo2/scripts/windows" "$work/repo2/scripts/lib"
cp "$root/scripts/lib/debian-source.sh" "$work/repo2/scripts/lib/"
echo "demo 1.0-1+deb12u1" >"$work/repo2/scripts/windows/sources.txt"
printf '#!/bin/sh\necho "debian-sources ran" >>"%s/log"\n' "$work" >"$work/repo2/scripts/windows/debian-sources.sh"
cat >"$work/apt/apt-cache" <<EOF
#!/bin/sh
[ -f "$work/offline" ] && exit 100
printf 'Package: demo\nVersion: 1.0-1+deb12u3\n\nPackage: demo\nVersion: 1.0-1+deb12u2\n'
EOF
cat >"$work/apt/apt-get" <<'EOF'
#!/bin/sh
# apt-get source -qq --download-only demo=VERSION, in the current folder
version=${4#demo=}
echo "downloaded $version" >>"$LOG"
printf 'demo %s\n' "$version" >"demo_$version.orig.tar.xz"
sum=$(sha256sum "demo_$version.orig.tar.xz" | cut -d' ' -f1)
printf 'Format: 3.0 (quilt)\nVersion: %s\nChecksums-Sha256:\n %s 9 demo_%s.orig.tar.xz\n' "$version" "$sum" "$version" >"demo_$version.dsc"
EOF
chmod +x "$work/apt/apt-cache" "$work/apt/apt-get" "$work/repo2/scripts/windows/debian-sources.sh"
fetch() {
  PATH=$work/apt:$PATH LOG=$work/log XDG_CACHE_HOME=$work/xdg bash -c \
    'source "$1/scripts/lib/debian-source.sh"; debian_source_fetch demo' _ "$work/repo2" 2>"$work/stderr"
}
got=$(fetch) || got="failed: $(cat "$work/stderr")"
check "the newest served revision when the pinned one is not served" 1.0-1+deb12u3 "$got"
check "the build log says so" 1 "$(grep -c 'demo 1.0-1+deb12u1 is not served; building 1.0-1+deb12u3' "$work/stderr")"
check "its files kept with their SHA-256" 2 "$(grep -c . "$work/xdg/unitytobrel/sources/demo_1.0-1+deb12u3.sha256")"
touch "$work/offline"
got=$(fetch) || got="failed: $(cat "$work/stderr")"
check "offline, the revision kept in the cache" 1.0-1+deb12u3 "$got"
check "downloaded once" 1 "$(grep -c downloaded "$work/log")"
echo changed >"$work/xdg/unitytobrel/sources/demo_1.0-1+deb12u3.orig.tar.xz"
check "offline, a damaged kept file is not used" failed "$(fetch >/dev/null 2>&1 && echo used || echo failed)"

echo "== deb-src entries of apt configurations"
# Each case: files of a made-up /etc/apt, then the URIs and suites the
# derived entries list.
apt_case() {  # apt_case DESCRIPTION EXPECTED FILE CONTENT [FILE CONTENT...]
  local description=$1 expected=$2
  shift 2
  rm -rf "$work/etc"
  mkdir -p "$work/etc/sources.list.d"
  while (($#)); do
    printf '%b' "$2" >"$work/etc/$1"
    shift 2
  done
  local got
  got=$(TOBREL_APT_DIR=$work/etc "$root/scripts/windows/debian-sources.sh" --print 2>/dev/null |
    awk '/^URIs:/ { u = $2 } /^Suites:/ { sub(/^Suites: */, ""); printf "%s %s;", u, $0 }') || got=none
  check "$description" "$expected" "${got:-none}"
}
apt_case "one-line sources.list of a WSL image (bookworm, no line break at the end)" \
  "http://mirror.example/debian bookworm;http://mirror.example/debian bookworm-updates;http://security.example/debian-security bookworm-security;" \
  sources.list "deb http://mirror.example/debian bookworm main\ndeb http://mirror.example/debian bookworm-updates main\ndeb http://security.example/debian-security bookworm-security main"
apt_case "one-line with options, comments, Windows line breaks, deb-src and other archives" \
  "http://mirror.example/debian/ bookworm;" \
  sources.list.d/bookworm.list "# the archive\r\ndeb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://mirror.example/debian/ bookworm main contrib # main one\r\ndeb-src http://mirror.example/debian bookworm main\r\ndeb http://other.example/ubuntu jammy main\r\n"
apt_case "deb822 as Debian 12 installs it, with a disabled and a deb-src-only stanza" \
  "http://mirror.example/debian bookworm bookworm-updates;http://security.example/debian-security bookworm-security;" \
  sources.list.d/debian.sources "Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb\nURIs: http://security.example/debian-security\nSuites: bookworm-security\nComponents: main\n\nTypes: deb\nEnabled: no\nURIs: http://old.example/debian\nSuites: buster\nComponents: main\n\nTypes: deb-src\nURIs: http://mirror.example/debian\nSuites: sid\nComponents: main\n"
apt_case "both formats at once" \
  "http://a.example/debian bookworm;http://b.example/debian bookworm-backports;" \
  sources.list "deb http://a.example/debian bookworm main\n" \
  sources.list.d/backports.sources "Types: deb\nURIs: http://b.example/debian\nSuites: bookworm-backports\nComponents: main\n"
apt_case "no Debian archive" none sources.list "deb http://other.example/ubuntu jammy main\n"

if ((failures)); then
  echo "recipe: $failures failed"
  exit 1
fi
echo "recipe: all passed"
