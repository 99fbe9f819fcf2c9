#!/usr/bin/env bash
# The Unity bindings as a real client: builds the C# package with Mono's
# compiler (the UnityEngine-free sources on their own, the Unity scripts and
# samples against a compile-only UnityEngine stand-in) and runs the console
# client test against the library of BUILD_DIR (default: build).
#   scripts/checks/bindings.sh [BUILD_DIR] [--filter NAME]
# Ends with "N passed, M failed"; fails when a case or a build fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=build
if [[ $# -gt 0 && $1 != --* ]]; then build_dir=$1; shift; fi
[[ -d $build_dir ]] || { echo "bindings: no build folder $build_dir" >&2; exit 1; }
build_dir=$(cd "$build_dir" && pwd)
library=$build_dir/plugin/libUnityTobrel.so
package=bindings/unity
out=$build_dir/bindings
[[ -f $library ]] || { echo "bindings: no library at $library" >&2; exit 1; }
command -v mcs >/dev/null && command -v mono >/dev/null ||
  { echo "bindings: Mono is missing (apt-get install mono-mcs mono-runtime)" >&2; exit 1; }
mkdir -p "$out"

csc() { mcs -nologo -warn:4 -warnaserror "$@"; }
# The safe layer and native declarations must not need UnityEngine.
csc -target:library -out:"$out/Tobrel.UnityTobrel.Core.dll" "$package"/Runtime/Core/*.cs
# Everything Unity compiles, against the runnable stand-in, which the client
# test uses to play the Unity scripts and the sample.
csc -target:library -out:"$out/UnityEngine.dll" "$package"/Tests~/UnityEngineStandIn/*.cs
csc -target:library -r:"$out/UnityEngine.dll" -out:"$out/Tobrel.UnityTobrel.Unity.dll" \
  "$package"/Runtime/Core/*.cs "$package"/Runtime/Unity/*.cs "$package"/Samples~/*/*.cs
csc -target:exe -r:"$out/Tobrel.UnityTobrel.Unity.dll" -r:"$out/UnityEngine.dll" \
  -out:"$out/tobrel-client-test.exe" "$package"/Tests~/ClientTest/*.cs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Mono resolves DllImport("UnityTobrel") to libUnityTobrel.so on the library path.
LD_LIBRARY_PATH="$build_dir/plugin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  mono --debug "$out/tobrel-client-test.exe" \
  --data "$PWD/data" --header "$PWD/plugin/UnityTobrel.h" --package "$PWD/$package" \
  --library "$library" --work "$work" "$@"
