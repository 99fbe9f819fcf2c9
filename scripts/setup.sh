#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (when missing), then
# configures and builds one build tree.
#   scripts/setup.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
  # Recorded clips as cameras: decoders and parsers for phone clips (H.264,
  # AAC) in MP4, MKV and AVI; the tests encode their clips with x264.
  gstreamer1.0-libav gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-calib3d-dev libopencv-features2d-dev
  libopencv-videoio-dev libopencv-highgui-dev zlib1g-dev
  libx11-dev xvfb x11-apps netpbm xdotool
  libgtest-dev libbenchmark-dev
  mono-mcs mono-runtime nunit-console libnunit-cil-dev
  # A system camera for the tests: a PipeWire session of their own (its
  # daemon, session manager and bus) with a video node, and GStreamer's
  # PipeWire plug-in that lists and streams it.
  pipewire wireplumber gstreamer1.0-pipewire dbus-daemon
)

scripts/install-packages.sh "${packages[@]}"

build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir"
