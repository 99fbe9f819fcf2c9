#!/usr/bin/env bash
# Every command README.md shows, in its code blocks, works:
#   scripts/checks/readme-commands.sh [BUILD_DIR]     (default: build)
# Commands that build a whole tree or run the whole suite (the two commands,
# the platform builds, the package install) would take the better part of
# an hour here; scripts/test.sh runs them itself. Of those this checks that
# they exist and parse. Every other command runs, in a scratch folder that
# sees the repository's folders, against the build in BUILD_DIR; the C
# program of the README is written out as host.c, which its commands compile.
# A command that is neither kind fails the check until it is added here.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/${1:-build}
fail() { echo "readme-commands: $*" >&2; exit 1; }
[[ -f $build/plugin/libUnityTobrel.so ]] || fail "no library in $build: run scripts/setup.sh ${1:-build} first"

# Checked, not run: each is run by scripts/test.sh or builds for long.
long_commands='^(scripts/(test|demo|setup)\.sh|scripts/(windows|linux)/(build|test)\.sh|bindings/unity/install-plugin\.sh)( |$)'
# Run: the compiler on the README's program, the program, the built tools.
run_commands='^(cc |\./host( |$)|build/tools/|build/tests/)'

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for folder in build plugin data scripts bindings tests; do ln -s "$root/$folder" "$scratch/$folder"; done
[[ $build == "$root/build" ]] || ln -sfn "$build" "$scratch/build"

# The code blocks: fenced ones (a C program) and lines indented by four
# spaces after a blank line, as Markdown reads them.
python3 - "$root/README.md" "$scratch" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
scratch = sys.argv[2]
programs = re.findall(r"^```c\n(.*?)^```", text, re.S | re.M)
if len(programs) != 1:
    sys.exit("readme-commands: the README should show one C program, not %d" % len(programs))
open(scratch + "/host.c", "w").write(programs[0])
commands = []
without_fences = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
previous_blank = True
in_block = False
for line in without_fences.split("\n"):
    if line.startswith("    ") and (previous_blank or in_block):
        in_block = True
        command = re.sub(r"\s+#.*$", "", line.strip())
        if command:
            commands.append(command)
    else:
        in_block = in_block and line.strip() == ""
    previous_blank = line.strip() == ""
open(scratch + "/commands.txt", "w").write("\n".join(commands) + "\n")
EOF

checked=0
ran=0
while IFS= read -r command; do
  [[ -n $command ]] || continue
  # Environment settings in front of a command (NAME='value' ...).
  program=$command
  while [[ $program =~ ^[A-Z_]+=(\'[^\']*\'|[^ ]*)\ +(.*)$ ]]; do program=${BASH_REMATCH[2]}; done
  if [[ $program =~ $long_commands ]]; then
    script=${program%% *}
    [[ -x $root/$script ]] || fail "$script (shown as \"$command\") is missing or not executable"
    bash -n "$root/$script" || fail "$script does not parse"
    checked=$((checked + 1))
  elif [[ $program =~ $run_commands ]]; then
    if ! (cd "$scratch" && timeout 120 bash -c "$command") >"$scratch/output.txt" 2>&1; then
      cat "$scratch/output.txt" >&2
      fail "failed: $command"
    fi
    ran=$((ran + 1))
  else
    fail "the README shows \"$command\", which this check does not know: run it here or say why it is only checked"
  fi
done <"$scratch/commands.txt"
((ran > 0)) || fail "no command of the README ran"
echo "readme-commands: $ran commands ran, $checked checked"
