# Debian 12 packages; scripts/setup.sh installs them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GST REQUIRED IMPORTED_TARGET
  gstreamer-1.0>=1.22 gstreamer-base-1.0 gstreamer-video-1.0 gstreamer-app-1.0)

if(WIN32)
  # The cross-built stack (scripts/windows/stack.sh) has OpenCV as static
  # libraries with its CMake package, which names their own dependencies.
  set(tobrel_opencv_modules core imgproc imgcodecs calib3d features2d videoio highgui)
  find_package(OpenCV REQUIRED CONFIG COMPONENTS ${tobrel_opencv_modules})
  foreach(module ${tobrel_opencv_modules})
    add_library(opencv::${module} INTERFACE IMPORTED)
    set_target_properties(opencv::${module} PROPERTIES INTERFACE_LINK_LIBRARIES opencv_${module})
  endforeach()
elseif(TOBREL_OPENCV_STATIC_DIR)
  # The self-contained Linux plug-in (scripts/linux/build.sh): a static
  # OpenCV with the library's modules alone, so nothing else is built; but
  # for the stress tests under ThreadSanitizer (scripts/linux/opencv-tsan.sh
  # builds that OpenCV instrumented), which need no other module: so they run
  # OpenCV's loops on the pool the plug-in ships, whose hand-overs the
  # sanitizer sees, where Debian's OpenCV runs them on TBB, which it does not.
  if(TOBREL_BUILD_TOOLS OR TOBREL_BUILD_BENCH OR TOBREL_BUILD_FUZZ)
    message(FATAL_ERROR "TOBREL_OPENCV_STATIC_DIR has core and imgproc only: configure with "
      "-DTOBREL_BUILD_TOOLS=OFF -DTOBREL_BUILD_TESTS=OFF -DTOBREL_BUILD_BENCH=OFF")
  endif()
  if(TOBREL_BUILD_TESTS)
    if(NOT TOBREL_SANITIZE STREQUAL "thread")
      message(FATAL_ERROR "TOBREL_OPENCV_STATIC_DIR builds the stress tests alone, for ThreadSanitizer: "
        "configure with -DTOBREL_SANITIZE=thread, or with -DTOBREL_BUILD_TESTS=OFF")
    endif()
    set(TOBREL_STRESS_TESTS_ONLY ON)
  endif()
  find_package(OpenCV REQUIRED CONFIG COMPONENTS core imgproc PATHS ${TOBREL_OPENCV_STATIC_DIR} NO_DEFAULT_PATH)
  foreach(module core imgproc)
    add_library(opencv::${module} INTERFACE IMPORTED)
    set_target_properties(opencv::${module} PROPERTIES INTERFACE_LINK_LIBRARIES opencv_${module})
  endforeach()
else()
  # Debian splits OpenCV into per-module packages; only the meta package ships
  # OpenCVConfig.cmake, so the modules we use are found one by one.
  find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
  foreach(module core imgproc imgcodecs calib3d features2d videoio highgui)
    find_library(OPENCV_${module}_LIBRARY opencv_${module} REQUIRED)
    add_library(opencv::${module} UNKNOWN IMPORTED)
    set_target_properties(opencv::${module} PROPERTIES
      IMPORTED_LOCATION ${OPENCV_${module}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
  endforeach()
  set_property(TARGET opencv::imgproc PROPERTY INTERFACE_LINK_LIBRARIES opencv::core)
  set_property(TARGET opencv::imgcodecs PROPERTY INTERFACE_LINK_LIBRARIES opencv::imgproc)
  set_property(TARGET opencv::features2d PROPERTY INTERFACE_LINK_LIBRARIES opencv::imgproc)
  set_property(TARGET opencv::calib3d PROPERTY INTERFACE_LINK_LIBRARIES opencv::features2d)
  set_property(TARGET opencv::videoio PROPERTY INTERFACE_LINK_LIBRARIES opencv::imgcodecs)
  set_property(TARGET opencv::highgui PROPERTY INTERFACE_LINK_LIBRARIES opencv::videoio)
endif()
find_package(ZLIB REQUIRED)

find_package(Threads REQUIRED)
if(TOBREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TOBREL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
