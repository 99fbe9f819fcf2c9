# Debian's own source packages for the builds made from them (sourced by
# scripts/windows/stack.sh and scripts/linux/opencv.sh):
#   debian_source_version NAME          the version pinned in scripts/windows/sources.txt
#   debian_source_unpack NAME DIR [PATCH_DIR]
#   debian_source_choose PINNED         reads served versions, prints the one to build
# A pin names an upstream version and the Debian revision it was tried with.
# unpack builds the pinned revision when the archive serves it, else the
# newest served revision of the same upstream version (said on stderr and in
# DIR.source, which the builds' records carry into the release's notices).
# The files are downloaded once into ${XDG_CACHE_HOME:-~/.cache}/unitytobrel/sources/
# (through the deb-src entry scripts/windows/debian-sources.sh derives from
# the machine's apt sources) and kept there with their SHA-256
# (NAME_VERSION.sha256), so that a machine which has them never asks the
# archive again. unpack then unpacks into DIR (replacing it) with Debian's
# patches applied, then ours (PATCH_DIR/*.patch, in name order). A failure
# ends the calling script.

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

# A version without its Debian revision (the epoch stays).
debian_source_upstream() {
  if [[ $1 == *-* ]]; then echo "${1%-*}"; else echo "$1"; fi
}

# Of the versions on stdin (one a line), the pinned one if it is there, else
# the newest of the same upstream version; fails when there is none.
debian_source_choose() {
  local pinned=$1 upstream version best=
  upstream=$(debian_source_upstream "$pinned")
  while read -r version; do
    [[ -n $version ]] || continue
    if [[ $version == "$pinned" ]]; then
      echo "$pinned"
      return 0
    fi
    [[ $(debian_source_upstream "$version") == "$upstream" ]] || continue
    if [[ -z $best ]] || dpkg --compare-versions "$version" gt "$best"; then best=$version; fi
  done
  [[ -n $best ]] || return 1
  echo "$best"
}

# NAME_VERSION without the epoch, as Debian names the files.
debian_source_stem() {
  echo "${1}_${2#*:}"
}

# Whether the cache holds NAME VERSION whole: every file with the SHA-256
# recorded when it was downloaded. A download of an older build of this
# script (no record yet) is checked against its .dsc and recorded.
debian_source_cached() {
  local stem
  stem=$(debian_source_stem "$1" "$2")
  local sums=$debian_source_cache/$stem.sha256 dsc=$debian_source_cache/$stem.dsc
  if [[ -f $sums ]]; then
    (cd "$debian_source_cache" && sha256sum --check --quiet --status "$stem.sha256")
    return
  fi
  [[ -f $dsc ]] || return 1
  local files
  files=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc")
  [[ -n $files ]] || return 1
  (cd "$debian_source_cache" && sha256sum --check --quiet --status <<<"$files") || return 1
  debian_source_record "$stem"
}

debian_source_record() {
  local stem=$1 names
  names=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $3 }' \
    "$debian_source_cache/$stem.dsc")
  # shellcheck disable=SC2086 # file names from the .dsc, without spaces
  (cd "$debian_source_cache" && sha256sum "$stem.dsc" $names >"$stem.sha256.new" && mv "$stem.sha256.new" "$stem.sha256")
}

# The versions of NAME the archive serves, newest first.
debian_source_served() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p'
}

# Prints the version of NAME to build, its files in the cache.
debian_source_fetch() {
  local name=$1 pinned upstream served chosen
  pinned=$(debian_source_version "$name") || exit 1
  if debian_source_cached "$name" "$pinned"; then
    echo "$pinned"
    return
  fi
  upstream=$(debian_source_upstream "$pinned")
  served=$(debian_source_served "$name")
  # The sources are listed (a deb-src entry, apt-get update) only while apt
  # knows no revision of the pinned upstream version: once for a whole build.
  if ! debian_source_choose "$pinned" <<<"$served" >/dev/null; then
    "$debian_source_scripts/windows/debian-sources.sh"
    served=$(debian_source_served "$name")
  fi
  if ! chosen=$(debian_source_choose "$pinned" <<<"$served"); then
    # Offline: a revision of the same upstream version downloaded before.
    local cached
    cached=$(for dsc in "$debian_source_cache/${name}_${upstream#*:}"-*.dsc; do
      [[ -f $dsc ]] && sed -n 's/^Version: //p' "$dsc"
    done | debian_source_choose "$pinned") || true
    [[ -n $cached ]] && debian_source_cached "$name" "$cached" ||
      debian_source_fail "$name: the archive serves no revision of $upstream (pinned $pinned); is there a deb-src entry? scripts/windows/debian-sources.sh adds one"
    chosen=$cached
  fi
  if [[ $chosen != "$pinned" ]]; then
    echo "debian-source: $name $pinned is not served; building $chosen, the newest served revision of $upstream" >&2
  fi
  if ! debian_source_cached "$name" "$chosen"; then
    mkdir -p "$debian_source_cache"
    (cd "$debian_source_cache" && apt-get source -qq --download-only "$name=$chosen" >&2) ||
      debian_source_fail "cannot download $name=$chosen"
    local stem
    stem=$(debian_source_stem "$name" "$chosen")
    [[ -f $debian_source_cache/$stem.dsc ]] || debian_source_fail "download of $name=$chosen left no $stem.dsc"
    debian_source_record "$stem"
  fi
  echo "$chosen"
}

debian_source_unpack() {
  local name=$1 dir=$2 patches=${3:-} version pinned patch
  pinned=$(debian_source_version "$name") || exit 1
  version=$(debian_source_fetch "$name") || exit 1
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  dpkg-source --no-check -x "$debian_source_cache/$(debian_source_stem "$name" "$version").dsc" "$dir" >/dev/null
  printf 'source %s\nversion %s\npinned %s\n' "$name" "$version" "$pinned" >"$dir.source"
  [[ -n $patches ]] || return 0
  for patch in "$patches"/*.patch; do
    [[ -f $patch ]] || continue
    patch -d "$dir" -p1 --quiet --forward --batch <"$patch" >&2 ||
      debian_source_fail "$name $version: our patch ${patch##*/} does not apply"
  done
}
