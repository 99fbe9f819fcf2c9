#!/usr/bin/env bash
# Makes Debian's source packages reachable for `apt-get source`: a deb-src
# entry for every enabled Debian "deb" entry of this machine's apt sources
# (same URIs, suites and components), then `apt-get update`. Entries of
# other archives are left out, since they may serve no sources. Reads both
# of apt's formats: one-line entries (sources.list, *.list, as Debian's WSL
# image ships them) and deb822 stanzas (*.sources, as Debian 12 installs).
#   scripts/windows/debian-sources.sh            writes the entry, updates apt
#   scripts/windows/debian-sources.sh --print    prints the derived entries only
# TOBREL_APT_DIR reads (and writes) another apt configuration folder than
# /etc/apt.
set -euo pipefail
apt_dir=${TOBREL_APT_DIR:-/etc/apt}
list=$apt_dir/sources.list.d/unitytobrel-deb-src.sources

is_debian_uri() { [[ $1 =~ /debian(-security)?/?$ ]]; }

derive() {
  # One-line format: "deb [options] URI SUITE COMPONENTS..."
  local f line
  for f in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    # Also a last line without its line break, a Windows line break, and a
    # comment after the entry.
    while read -r line || [[ -n $line ]]; do
      line=${line%$'\r'}
      line=${line%%#*}
      [[ $line =~ ^deb[[:space:]] ]] || continue
      line=${line#deb }
      line=$(sed -E 's/\[[^]]*\][[:space:]]*//' <<<"$line")
      read -r uri suite components <<<"$line"
      is_debian_uri "$uri" || continue
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' "$uri" "$suite" "$components"
    done <"$f"
  done
  # deb822 format: stanzas separated by blank lines.
  for f in "$apt_dir"/sources.list.d/*.sources; do
    [[ -f $f && $f != "$list" ]] || continue
    tr -d '\r' <"$f" | awk -v RS= '
      {
        types = ""; uris = ""; rest = ""; enabled = 1
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          l = lines[i]
          if (l ~ /^#/) continue
          if (l ~ /^Types:/) { types = l; continue }
          if (l ~ /^URIs:/) uris = l
          if (l ~ /^Enabled:[[:space:]]*no/) enabled = 0
          rest = rest l "\n"
        }
        if (!enabled || types !~ /[[:space:]]deb([[:space:]]|$)/) next
        split(uris, u, /[[:space:]]+/); ok = 1
        for (k = 2; k in u; k++) if (u[k] != "" && u[k] !~ /\/debian(-security)?\/?$/) ok = 0
        if (ok) printf "Types: deb-src\n%s\n", rest
      }'
  done
}

entries=$(derive)
if [[ -z $entries ]]; then
  echo "debian-sources: no Debian entry in this machine's apt sources" >&2
  exit 1
fi
if [[ ${1:-} == --print ]]; then
  printf '%s\n' "$entries"
  exit 0
fi
if [[ ! -f $list ]] || [[ $(cat "$list") != "$entries" ]]; then
  printf '%s\n' "$entries" >"$list"
fi
source "$(dirname "$0")/../lib/apt-update.sh"
apt_update
