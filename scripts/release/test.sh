#!/usr/bin/env bash
# Tests the release in dist/release/ (after scripts/release.sh) as a user
# meets it:
#   scripts/release/test.sh
# - the sums match and the four archives are there;
# - the tarball, unpacked as Unity's Package Manager does into a project's
#   Library/PackageCache/com.tobrel.unitytobrel@<hash>/, holds the three
#   plug-in folders, the licence files and the sources, every asset has its
#   .meta and every .meta its asset, with the repository's GUIDs;
# - every shipped library is stripped and named in the notices;
# - each zip holds its plug-in folder as dist/ has it, with the same licence
#   files and sources;
# - the C# client test passes on the Linux plug-in inside the package; the
#   Windows C host, under Wine, gives the Linux build's results on each
#   Windows plug-in inside it, loaded by full path as Unity loads it, and the
#   Unity-like host runs (scripts/windows/host-runs.sh) pass on each.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
release=$root/dist/release
fail() { echo "release test: $*" >&2; exit 1; }
version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$root/bindings/unity/package.json")
tarball=$release/com.tobrel.unitytobrel-$version.tgz
[[ -f $tarball ]] || fail "no $tarball: run scripts/release.sh first"
(cd "$release" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match the files"
for name in linux-x86_64 windows-x86_64 windows-x86; do
  grep -q " unitytobrel-$version-$name.zip\$" "$release/SHA256SUMS" || fail "SHA256SUMS lacks the $name zip"
done

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
# A project folder with spaces and non-ASCII letters, as users have them.
project="$run/Mein Projekt ü"
cache=$project/Library/PackageCache/com.tobrel.unitytobrel@1a2b3c4d
mkdir -p "$cache"
tar -xzf "$tarball" -C "$cache" --strip-components=1
# npm's layout: every entry below package/.
bad=$(tar -tzf "$tarball" | grep -v '^package/' || true)
[[ -z $bad ]] || fail "tarball entries outside package/: $bad"

python3 "$root/scripts/release/check-package.py" "$cache" "$root/bindings/unity" || fail "the unpacked package is wrong"

# Stripped: no debugging sections and no symbols in any shipped library but
# those of the import table that --strip-unneeded keeps in a DLL (type I).
while IFS= read -r -d '' file; do
  case $file in
    *.so) tools=(objdump nm) ;;
    */x86/*) tools=(i686-w64-mingw32-objdump i686-w64-mingw32-nm) ;;
    *) tools=(x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm) ;;
  esac
  if "${tools[0]}" -h "$file" | grep -q '\.debug'; then fail "${file#"$cache"/} has debugging sections"; fi
  symbols=$("${tools[1]}" "$file" 2>&1 | grep -v ': no symbols$' | awk '$(NF - 1) != "I"' || true)
  [[ -z $symbols ]] || fail "${file#"$cache"/} keeps $(grep -c . <<<"$symbols") symbols, such as $(head -n 1 <<<"$symbols")"
done < <(find "$cache/Runtime/Plugins" \( -name '*.dll' -o -name '*.so' \) -print0)
echo "release test: every shipped library stripped"

# The zips: the plug-in folder as dist/ has it, and the package's licence files.
for entry in linux-x86_64:linux-x86_64 windows-x86_64:windows-x86_64 windows-x86:windows-i686; do
  name=${entry%%:*} dist=$root/dist/${entry##*:}
  unzip_dir=$run/zips
  rm -rf "$unzip_dir"
  python3 -m zipfile -e "$release/unitytobrel-$version-$name.zip" "$unzip_dir"
  top=$unzip_dir/unitytobrel-$version-$name
  [[ -d $top ]] || fail "the $name zip has no folder unitytobrel-$version-$name/"
  diff -r "$dist" "$top" -x LICENSE.md -x 'Third Party Notices.md' -x CHANGELOG.md -x sources >&2 ||
    fail "the $name zip differs from dist/${entry##*:}"
  for file in LICENSE.md "Third Party Notices.md" sources/README.md; do
    cmp -s "$top/$file" "$cache/${file/sources/Tools~/sources}" || fail "the $name zip's $file is not the package's"
  done
  diff -r "$top/sources" "$cache/Tools~/sources" >&2 || fail "the $name zip's sources/ differ from the package's"
done
echo "release test: the zips hold the dist folders, the licence files and the sources"

# The C# client test on the Linux plug-in inside the package.
mkdir -p "$run/bindings"
ln -s "$cache/Runtime/Plugins/Linux/x86_64" "$run/bindings/plugin"
client=$(bash "$root/scripts/checks/bindings.sh" "$run/bindings" --package "$cache" 2>&1) ||
  { echo "$client" >&2; fail "the C# client test failed on the package's Linux plug-in"; }
echo "release test: C# client test on the package's Linux plug-in: $(tail -n 1 <<<"$client")"

# The Windows C host on each Windows plug-in where the package cache holds
# it, loaded by full path as Unity's Mono loads it, from a program folder of
# its own with the project as working directory, against the Linux build;
# then the Windows suite's Unity-like host runs on each of them.
linux_host=$root/build/tests/host/tobrel-c-host
[[ -x $linux_host ]] || fail "no Linux build to compare with: run scripts/setup.sh build first"
camera='scene|tobrelscenesrc live=false num-buffers=1|640x480@30'
TOBREL_VIRTUAL_CAMERAS=$camera "$linux_host" "$root/build/plugin/libUnityTobrel.so" "$root/data" --paths \
  >"$run/linux.txt" || { cat "$run/linux.txt" >&2; fail "the C host failed on the Linux build"; }
for entry in x86_64:x86_64 i686:x86; do
  arch=${entry%%:*} folder=$cache/Runtime/Plugins/Windows/${entry##*:}
  host_dir=$root/build-windows-$arch/tests/host
  [[ -f $host_dir/tobrel-c-host.exe ]] || fail "no $host_dir/tobrel-c-host.exe: run scripts/windows/build.sh $arch first"
  (
    source "$root/scripts/windows/wine-env.sh" "$arch"
    export LANG=C.UTF-8 LC_ALL=C.UTF-8
    unset WINEPATH
    mkdir -p "$run/editor-$arch"
    cp "$host_dir/tobrel-c-host.exe" "$run/editor-$arch/"
    cd "$project"
    TOBREL_VIRTUAL_CAMERAS=$camera wine "$(winepath -w "$run/editor-$arch/tobrel-c-host.exe")" \
      "$(winepath -w "$folder/UnityTobrel.dll")" "$(winepath -w "$folder/data")" --paths 2>/dev/null |
      tr -d '\r' >"$run/windows-$arch.txt" || true
  )
  diff "$run/linux.txt" "$run/windows-$arch.txt" >&2 ||
    fail "the package's Windows ${entry##*:} plug-in gives other results than the Linux build (< Linux, > Windows)"
  echo "release test: C host on the package's Windows ${entry##*:} plug-in in the package cache gives the Linux build's $(grep -c . "$run/linux.txt") lines"
  "$root/scripts/windows/host-runs.sh" "$arch" "$folder" "$host_dir" ||
    fail "the Unity-like host runs failed on the package's Windows ${entry##*:} plug-in"
done
echo "release test: dist/release passed"
