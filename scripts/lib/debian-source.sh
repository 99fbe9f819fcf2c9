# Debian's own source packages for the builds made from them (sourced by
# scripts/windows/stack.sh and scripts/linux/opencv.sh):
#   debian_source_version NAME          the version pinned in scripts/windows/sources.txt
#   debian_source_unpack NAME DIR [PATCH_DIR]
# unpack downloads NAME's pinned version once into
# ${XDG_CACHE_HOME:-~/.cache}/unitytobrel/sources/ (through the deb-src entry
# scripts/windows/debian-sources.sh derives from the machine's apt sources),
# unpacks it into DIR (replacing it) with Debian's patches applied, then ours
# (PATCH_DIR/*.patch, in name order). A failure ends the calling script.

debian_source_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
debian_source_pins=$debian_source_scripts/windows/sources.txt
debian_source_cache=${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel/sources

debian_source_fail() {
  echo "debian-source: $*" >&2
  exit 1
}

debian_source_version() {
  local version
  version=$(awk -v n="$1" '$1 == n { print $2 }' "$debian_source_pins")
  [[ -n $version ]] || debian_source_fail "no pinned version of $1 in $debian_source_pins"
  echo "$version"
}

debian_source_download() {
  local name=$1 version=$2 upstream=${2#*:}
  local dsc=$debian_source_cache/${name}_${upstream}.dsc
  [[ -f $dsc ]] && return
  mkdir -p "$debian_source_cache"
  # The sources are listed (a deb-src entry, apt-get update) only while apt
  # does not know the pinned version: once for a whole build, although each
  # package is unpacked in a subshell of its own.
  if ! apt-cache showsrc "$name" 2>/dev/null | grep -qx "Version: $version"; then
    "$debian_source_scripts/windows/debian-sources.sh"
  fi
  (cd "$debian_source_cache" && apt-get source -qq --download-only "$name=$version" >&2) ||
    debian_source_fail "cannot download $name=$version (is there a deb-src entry? scripts/windows/debian-sources.sh adds one)"
  [[ -f $dsc ]] || debian_source_fail "download of $name=$version left no $dsc"
}

debian_source_unpack() {
  local name=$1 dir=$2 patches=${3:-} version patch
  version=$(debian_source_version "$name") || exit 1
  debian_source_download "$name" "$version"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  dpkg-source --no-check -x "$debian_source_cache/${name}_${version#*:}.dsc" "$dir" >/dev/null
  [[ -n $patches ]] || return 0
  for patch in "$patches"/*.patch; do
    [[ -f $patch ]] || continue
    patch -d "$dir" -p1 --quiet --forward <"$patch" >&2 || debian_source_fail "patch $patch does not apply"
  done
}
