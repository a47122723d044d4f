# Cross build of the Windows programs (64-bit) with Debian's mingw-w64
# compilers, the variant with POSIX threads (std::thread, std::mutex):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# `make windows` does this and packs the programs into a zip.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MORVA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVA_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MORVA_MINGW_PREFIX})
# Programs of the build machine, libraries and headers of the target only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
