#!/usr/bin/env bash
# Fails, naming each file and string, when a file below the given folders
# (or a given file) names a folder of the build machine: this repository,
# the build cache, a user's home (/root, /home) or /tmp.
#   scripts/release/machine-paths.sh PATH...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel
escape() { sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$1"; }
pattern="($(escape "$root")|$(escape "$cache")|/root/|/home/|/tmp/)"
found=0
while IFS= read -r -d '' file; do
  # Each hit with the printable text around it.
  if hits=$(grep -aoE "[[:print:]]{0,40}$pattern[[:print:]]{0,60}" "$file" | sort | uniq -c); then
    echo "machine-paths: $file names the build machine's folders:" >&2
    sed 's/^/  /' <<<"$hits" >&2
    found=1
  fi
done < <(find "$@" -type f -print0)
exit "$found"
