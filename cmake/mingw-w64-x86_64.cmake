# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The compilers of the posix thread model, whose standard library has std::thread and
# std::mutex. Programs link the compiler's runtime statically, so that they run without its
# DLLs beside them. Where Wine is installed, ctest and the discovery of GoogleTest's tests run
# the programs under it, in a Wine prefix of the build's own (wine-prefix/ in the build
# directory, or FIRMA_WINEPREFIX; scripts/windows-test.sh creates it before the first run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FIRMA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FIRMA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FIRMA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FIRMA_MINGW_TRIPLET}-windres)

# Libraries and headers of the target come from the MinGW-w64 tree only; programs run at build
# time come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${FIRMA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(FIRMA_WINE wine)
set(FIRMA_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH
    "The Wine prefix the build's programs run in")
if(FIRMA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${FIRMA_WINEPREFIX} WINEDEBUG=-all ${FIRMA_WINE})
endif()
