#!/usr/bin/env bash
# Makes the bundled assets with the project's own tools:
#   camera_640x480.dat          a plausible 640 x 480 webcam
#   patterns/tobrel-{a,b,c}.patt  pattern files from the hand-drawn sources in
#                               patterns/src/ (16 x 16 cells, 1 = black)
#   patterns/tobrel-{a,b,c}.png   printable markers (black square 512 pixels)
# Usage: data/make-assets.sh [BUILD_DIR]   (default: build; builds the tools)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
cmake --build "$build_dir" --target tobrel-cparam tobrel-mkpatt >/dev/null
cparam=$build_dir/tools/cparam/tobrel-cparam
mkpatt=$build_dir/tools/mkpatt/tobrel-mkpatt

"$cparam" write data/camera_640x480.dat --size 640x480 --focal 662.5,660 \
  --centre 321.5,241 --distortion 18

for name in tobrel-a tobrel-b tobrel-c; do
  "$mkpatt" make --inner data/patterns/src/$name.pbm data/patterns/$name.patt
  "$mkpatt" print data/patterns/$name.patt data/patterns/$name.png --size 512  # a quarter of the side as margin
done
