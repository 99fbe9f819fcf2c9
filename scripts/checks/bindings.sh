#!/usr/bin/env bash
# The Unity bindings as a real client: builds the C# package with Mono's
# compiler (the UnityEngine-free sources on their own, the Unity scripts and
# samples against a runnable UnityEngine stand-in), builds the package's
# tests (Tests/Runtime and Tests/Editor, the sources Unity's Test Runner
# compiles, as the Editor compiles them) against Debian's NUnit with
# Tests~/StandIn, the NUnit add-in that plays their [UnityTest] coroutines
# frame by frame in the stand-in's player loop, and runs them with
# nunit-console against the library of BUILD_DIR (default: build).
#   scripts/checks/bindings.sh [BUILD_DIR] [--package PACKAGE_DIR] [--filter FIXTURE[.TEST]]
# PACKAGE_DIR (default: bindings/unity) is the package whose sources are
# built and tested, e.g. a release unpacked as Unity's package cache holds it.
# Ends with "N passed, M failed"; fails when a test or a build fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=build
if [[ $# -gt 0 && $1 != --* ]]; then build_dir=$1; shift; fi
package=$PWD/bindings/unity
if [[ $# -gt 1 && $1 == --package ]]; then package=$(cd "$2" && pwd); shift 2; fi
filter=
if [[ $# -gt 1 && $1 == --filter ]]; then filter=$2; shift 2; fi
[[ -d $build_dir ]] || { echo "bindings: no build folder $build_dir" >&2; exit 1; }
build_dir=$(cd "$build_dir" && pwd)
library=$build_dir/plugin/libUnityTobrel.so
out=$build_dir/bindings
[[ -f $library ]] || { echo "bindings: no library at $library" >&2; exit 1; }
command -v mcs >/dev/null && command -v mono >/dev/null ||
  { echo "bindings: Mono is missing (scripts/setup.sh installs it)" >&2; exit 1; }
command -v nunit-console >/dev/null && nunit=$(pkg-config --variable=pkglibdir nunit 2>/dev/null) ||
  { echo "bindings: NUnit is missing (scripts/setup.sh installs nunit-console and libnunit-cil-dev)" >&2; exit 1; }
nunit_framework=$(ls "$nunit"/nunit.framework-*/nunit.framework.dll | head -n 1)
mkdir -p "$out"

csc() { mcs -nologo -warn:4 -warnaserror "$@"; }
# The safe layer and native declarations must not need UnityEngine.
csc -target:library -out:"$out/Tobrel.UnityTobrel.Core.dll" "$package"/Runtime/Core/*.cs
# Everything Unity compiles, against the runnable stand-in, which the tests
# use to play the Unity scripts and the sample.
csc -target:library -out:"$out/UnityEngine.dll" "$package"/Tests~/UnityEngineStandIn/*.cs
csc -target:library -r:"$out/UnityEngine.dll" -out:"$out/Tobrel.UnityTobrel.Unity.dll" \
  "$package"/Runtime/Core/*.cs "$package"/Runtime/Unity/*.cs "$package"/Samples~/*/*.cs
cp "$nunit_framework" "$out/"
# The add-in builds on NUnit's core, which nunit-console has loaded.
nunit_core=$(ls "$nunit"/nunit.core-*/nunit.core.dll | head -n 1)
nunit_interfaces=$(ls "$nunit"/nunit.core.interfaces-*/nunit.core.interfaces.dll | head -n 1)
csc -target:library -define:UNITY_EDITOR -r:"$out/Tobrel.UnityTobrel.Unity.dll" -r:"$out/UnityEngine.dll" \
  -r:"$out/nunit.framework.dll" -r:"$nunit_core" -r:"$nunit_interfaces" \
  -out:"$out/Tobrel.UnityTobrel.Tests.dll" "$package"/Tests/Runtime/*.cs "$package"/Tests/Editor/*.cs \
  "$package"/Tests~/StandIn/*.cs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every .meta is the one Tools~/make-meta.py writes, as a release writes them
# all anew: a file without its .meta, or a .meta with another GUID, would
# change on its way to users.
mkdir "$work/metas"
cp -R "$package/." "$work/metas/"
python3 "$work/metas/Tools~/make-meta.py"
diff -r "$package" "$work/metas" >&2 ||
  { echo "bindings: the .meta files above are not those Tools~/make-meta.py writes: run it" >&2; exit 1; }
run=()
[[ -n $filter ]] && run=(-run="Tobrel.Tests.$filter")
# Mono resolves DllImport("UnityTobrel") to libUnityTobrel.so on the library path.
status=0
root=$PWD
(cd "$work" && LD_LIBRARY_PATH="$build_dir/plugin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  TOBREL_TEST_DATA="$root/data" TOBREL_TEST_HEADER="$root/plugin/UnityTobrel.h" \
  TOBREL_TEST_PACKAGE="$package" TOBREL_TEST_LIBRARY="$library" TOBREL_TEST_WORK="$work/files" \
  nunit-console -nologo -noshadow -labels -xml="$work/results.xml" "${run[@]}" "$out/Tobrel.UnityTobrel.Tests.dll") ||
  status=$?
[[ -f $work/results.xml ]] || { echo "bindings: nunit-console wrote no results" >&2; exit 1; }
# The totals from NUnit's result file: N passed, M failed (errors included).
python3 - "$work/results.xml" <<'PY'
import sys, xml.etree.ElementTree as tree
results = tree.parse(sys.argv[1]).getroot()
counts = {k: int(results.get(k, 0)) for k in ("total", "errors", "failures", "not-run")}
failed = counts["errors"] + counts["failures"]
ignored = counts["not-run"]
print("%d passed, %d failed%s" % (counts["total"] - failed - ignored, failed,
                                   ", %d not run" % ignored if ignored else ""))
PY
exit "$status"
