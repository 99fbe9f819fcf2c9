# OpenCV's configure options that the static builds from Debian's source
# share (sourced by scripts/windows/stack.sh and scripts/linux/opencv.sh):
#   opencv_off             what the +dfsg tarball lacks (3rdparty/) or no
#                          build of ours uses, each -DNAME=OFF
#   opencv_install_layout  the install folders the project's CMake expects
# Each build adds its own platform's options after these.

opencv_off=()
for opencv_option in WITH_IPP WITH_ITT WITH_OPENCL WITH_OPENCLAMDFFT WITH_OPENCLAMDBLAS WITH_TIFF WITH_WEBP \
  WITH_OPENEXR WITH_JASPER WITH_OPENJPEG WITH_PROTOBUF WITH_EIGEN WITH_LAPACK WITH_ADE WITH_QUIRC WITH_FFMPEG \
  WITH_GSTREAMER WITH_1394 WITH_VTK WITH_VA WITH_VA_INTEL WITH_OBSENSOR WITH_IMGCODEC_HDR \
  WITH_IMGCODEC_SUNRASTER WITH_IMGCODEC_PXM WITH_IMGCODEC_PFM BUILD_ZLIB BUILD_PNG BUILD_JPEG BUILD_TESTS \
  BUILD_PERF_TESTS BUILD_EXAMPLES BUILD_DOCS BUILD_opencv_apps BUILD_JAVA BUILD_opencv_python3 BUILD_SHARED_LIBS \
  ENABLE_PRECOMPILED_HEADERS CV_TRACE OPENCV_ENABLE_ALLOCATOR_STATS; do
  opencv_off+=("-D$opencv_option=OFF")
done
unset opencv_option

opencv_install_layout=(
  -DOPENCV_GENERATE_PKGCONFIG=OFF -DOPENCV_SKIP_VISIBILITY_HIDDEN=OFF
  -DOPENCV_LIB_INSTALL_PATH=lib -DOPENCV_3P_LIB_INSTALL_PATH=lib
  -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4
  -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4
)

# OpenCV compiles its configure summary in (cv::getBuildInformation()): its
# lines naming folders of the build machine (the compiler flags with their
# prefix maps, the libraries it links, the Python it found) are left out,
# after configure and before the build. The folders are the usual ones and
# those named after the build folder (the cache and the checkout, wherever
# XDG_CACHE_HOME and the clone put them).
#   opencv_scrub_build_information BUILD_DIR [FOLDER...]
opencv_scrub_build_information() {
  local summary=$1/modules/core/version_string.inc
  shift
  [[ -f $summary ]] || { echo "opencv: no $summary after configure" >&2; return 1; }
  sed -i -E '\#/(root|home|tmp)/|/\.cache/#d' "$summary"
  local folder kept
  for folder in "$@"; do
    kept=$(awk -v folder="$folder" 'index($0, folder) == 0' "$summary")
    printf '%s\n' "$kept" >"$summary"
  done
}
