# Cross-builds for Windows with Debian's mingw-w64 (posix-thread variant,
# which has std::mutex and std::thread). Set TOBREL_MINGW_ARCH (x86_64 or
# i686) and TOBREL_WINDOWS_PREFIX (the dependency stack scripts/windows/stack.sh
# installs); libraries and headers are looked up there only, never on the
# build machine. Programs built for tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TOBREL_MINGW_ARCH)
  set(TOBREL_MINGW_ARCH "$ENV{TOBREL_MINGW_ARCH}")
endif()
if(NOT TOBREL_MINGW_ARCH)
  set(TOBREL_MINGW_ARCH x86_64)
endif()
if(NOT TOBREL_WINDOWS_PREFIX)
  set(TOBREL_WINDOWS_PREFIX "$ENV{TOBREL_WINDOWS_PREFIX}")
endif()
set(CMAKE_SYSTEM_PROCESSOR ${TOBREL_MINGW_ARCH})
set(TOBREL_MINGW_TRIPLE ${TOBREL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${TOBREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOBREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOBREL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TOBREL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOBREL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# 32-bit x86 computes in x87 registers by default, whose 80-bit
# intermediates round differently from the 64-bit build's SSE arithmetic:
# the same SSE2 doubles here give the same results bit for bit. Every Windows
# machine that runs Unity has SSE2.
if(TOBREL_MINGW_ARCH STREQUAL "i686")
  set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
  set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
endif()
# try_compile projects see the same values.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOBREL_MINGW_ARCH TOBREL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TOBREL_MINGW_TRIPLE} ${TOBREL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the stack's .pc files only.
if(TOBREL_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${TOBREL_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
