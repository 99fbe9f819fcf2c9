#!/usr/bin/env bash
# Makes a release of UnityTobrel into dist/release/:
#   scripts/release.sh
#   com.tobrel.unitytobrel-<version>.tgz     the Unity package (Package Manager: "Add
#                                            package from tarball"), with the plug-ins
#                                            of Linux x86_64, Windows x86_64 and x86
#   unitytobrel-<version>-linux-x86_64.zip   the plain plug-in folders, for C, C#
#   unitytobrel-<version>-windows-x86_64.zip and Python hosts
#   unitytobrel-<version>-windows-x86.zip
#   SHA256SUMS
# <version> is the package's (bindings/unity/package.json); CHANGELOG.md must
# have its entry. A plug-in folder of dist/ that exists is used as it is
# (scripts/test.sh has built and tested it); one that is missing is built
# (scripts/linux/build.sh, scripts/windows/build.sh). Each archive carries
# LICENSE.md, "Third Party Notices.md" (made from the records of what the
# stacks built: the release fails when a shipped library has no entry) and
# sources/ (the Debian source packages built from, this project's patches
# and the build recipe; the package has it in Tools~/sources/). The release
# fails when a shipped file names a folder of the build machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
unity=$root/bindings/unity
out=$root/dist/release
fail() { echo "release: $*" >&2; exit 1; }

"$root/scripts/install-packages.sh" python3 git
version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' "$unity/package.json")
grep -q "^## \[$version\] - " "$unity/CHANGELOG.md" || fail "CHANGELOG.md has no entry '## [$version] - <date>'"

# The plug-in folders: (name in the release, dist folder, package folder).
folders=(linux-x86_64:linux-x86_64:Linux/x86_64 windows-x86_64:windows-x86_64:Windows/x86_64
  windows-x86:windows-i686:Windows/x86)
[[ -f $root/dist/linux-x86_64/libUnityTobrel.so ]] || "$root/scripts/linux/build.sh"
for arch in x86_64 i686; do
  [[ -f $root/dist/windows-$arch/UnityTobrel.dll ]] || "$root/scripts/windows/build.sh" "$arch"
done

# Where the records of what each folder was built against are.
records_of() {
  local prefix
  case $1 in
    linux-x86_64) prefix=$(cat "$root/build-linux-dist/opencv-prefix" 2>/dev/null || true) ;;
    windows-*) prefix=$(cat "$root/build-$1/stack-prefix" 2>/dev/null || true) ;;
  esac
  [[ -n $prefix && -d $prefix/share/unitytobrel/packages ]] ||
    fail "no records of what dist/$1 was built against (${prefix:-no build}): build it again"
  echo "$prefix/share/unitytobrel/packages"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
notice_args=()
for folder in "${folders[@]}"; do
  IFS=: read -r name dist _ <<<"$folder"
  notice_args+=(--folder "$name" "$root/dist/$dist" "$(records_of "$dist")")
done

# The files every archive carries.
common=$work/common
mkdir -p "$common/sources/build/windows" "$common/sources/build/linux" "$common/sources/build/lib" \
  "$common/sources/build/cmake"
cp "$root/LICENSE" "$common/LICENSE.md"
cp "$unity/CHANGELOG.md" "$common/"
python3 "$root/scripts/release/notices.py" "$common/Third Party Notices.md" "${notice_args[@]}" \
  --sources "$common/sources/README.md"
cp -R "$root/scripts/windows/patches" "$common/sources/patches"
cp -R "$root/scripts/windows/libintl" "$common/sources/libintl"
cp "$root"/scripts/windows/{stack.sh,sources.txt,plugins.txt,dist.sh} "$common/sources/build/windows/"
cp "$root"/scripts/linux/{opencv.sh,build.sh} "$common/sources/build/linux/"
cp "$root"/scripts/lib/*.sh "$common/sources/build/lib/"
cp "$root/cmake/toolchains/mingw.cmake" "$common/sources/build/cmake/"

rm -rf "$out"
mkdir -p "$out"

# The plain folders.
for folder in "${folders[@]}"; do
  IFS=: read -r name dist _ <<<"$folder"
  zip_dir=$work/zips/unitytobrel-$version-$name
  mkdir -p "$zip_dir"
  cp -R "$root/dist/$dist/." "$zip_dir/"
  cp -R "$common/." "$zip_dir/"
  python3 "$root/scripts/release/pack.py" zip "$out/unitytobrel-$version-$name.zip" "$zip_dir"
done

# The Unity package: the package's files (as git knows them), the plug-ins
# with their import settings (install-plugin.sh of the copy), the licence
# files and the notices, the sources in Tools~/, every .meta (make-meta.py).
package=$work/package
mkdir -p "$package"
(cd "$unity" && git ls-files --cached --others --exclude-standard -z . | grep -zv '^\.gitignore$' |
  xargs -0 cp --parents -t "$package")
bash "$package/install-plugin.sh" --dist "$root/dist" >/dev/null
for folder in "${folders[@]}"; do
  IFS=: read -r name _ target <<<"$folder"
  [[ -d $package/Runtime/Plugins/$target ]] || fail "the package has no Runtime/Plugins/$target"
done
cp "$common/LICENSE.md" "$common/Third Party Notices.md" "$package/"
cp -R "$common/sources" "$package/Tools~/sources"
python3 "$package/Tools~/make-meta.py"
python3 "$root/scripts/release/pack.py" tgz "$out/com.tobrel.unitytobrel-$version.tgz" "$package"

"$root/scripts/release/machine-paths.sh" "$package" "$work/zips" || fail "a shipped file names the build machine"
(cd "$out" && sha256sum -- *.tgz *.zip >SHA256SUMS)
echo "release: $out"
(cd "$out" && ls -l -- *.tgz *.zip SHA256SUMS | awk '{ printf "  %s  %d bytes\n", $NF, $5 }')
