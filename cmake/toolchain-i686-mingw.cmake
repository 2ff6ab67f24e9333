# toolchain-i686-mingw.cmake - cross-compile 32-bit Windows exes on Debian 12 with mingw-w64
# (g++-mingw-w64-i686-posix) and run them - ctest, gtest discovery - under Wine.
#
#   cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=/path/to/toolchain-i686-mingw.cmake
#
# Cache knobs: WINE_TEST_PREFIX (default: $WINEPREFIX, else $HOME/.wine-kivaro-updater - the same
# default as scripts/setup), WINE_EXECUTABLE (default /usr/bin/wine).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_TRIPLET i686-w64-mingw32)
# The -posix compilers: std::thread/std::mutex via winpthreads. (The plain names are
# update-alternatives links that may point to the -win32 flavour if that is installed.)
set(CMAKE_C_COMPILER   /usr/bin/${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${MINGW_TRIPLET}-windres)
# windres preprocesses with the plain gcc name otherwise; the same -posix compiler does it.
set(CMAKE_RC_FLAGS_INIT "--preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E --preprocessor-arg=-xc-header --preprocessor-arg=-DRC_INVOKED")
set(CMAKE_AR           /usr/bin/${MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

# Look for target headers/libs (e.g. zlib from libz-mingw-w64-dev) only in the mingw sysroot,
# never in the host's /usr/include or /usr/lib; programs (python3, wine...) on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static exes: libgcc (no libgcc_s_dw2-1.dll), libstdc++ (no libstdc++-6.dll),
# winpthread (no libwinpthread-1.dll), and -lz picks libz.a instead of libz.dll.a.
# Windows system DLLs (kernel32, winhttp, gdiplus...) stay ordinary DLL imports.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Run target exes under Wine: add_test(COMMAND <target>), gtest_discover_tests() (at build
# time) and ctest all prefix this list. Going through env(1) pins the prefix and silences Wine
# whatever the calling shell has set. Empty mscoree/mshtml overrides: if the prefix does not
# exist yet, Wine creates it on first use without offering to install Mono/Gecko (which
# would block on a dialog when DISPLAY is set).
if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
  set(_wine_prefix_default "$ENV{WINEPREFIX}")
else()
  set(_wine_prefix_default "$ENV{HOME}/.wine-kivaro-updater")
endif()
set(WINE_TEST_PREFIX "${_wine_prefix_default}" CACHE PATH "WINEPREFIX used to run target exes")
set(WINE_EXECUTABLE /usr/bin/wine CACHE FILEPATH "wine launcher")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env
    "WINEPREFIX=${WINE_TEST_PREFIX}"
    "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml="
    "${WINE_EXECUTABLE}")
