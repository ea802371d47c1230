# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
#
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Qt, hidapi and GoogleTest for Windows come from the cache that
# scripts/windows/toolchain.sh fills; that script writes prefixes.cmake into the
# cache folder ($QUENZEL_WINDOWS_CACHE, by default ~/.cache/quenzel-windows),
# and this file reads it. -DQUENZEL_WINDOWS_PREFIXES=<file> names another one.
#
# Tests run under Wine through scripts/windows/wine-run.sh, which this file sets
# as CMAKE_CROSSCOMPILING_EMULATOR so that ctest starts the .exe files with it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quenzel_triple x86_64-w64-mingw32)
# The -posix compilers use winpthreads, so std::thread, std::mutex and
# std::condition_variable exist (the -win32 ones lack them in GCC 12).
set(CMAKE_C_COMPILER ${_quenzel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quenzel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_quenzel_triple}-windres)
set(CMAKE_AR ${_quenzel_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_quenzel_triple}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${_quenzel_triple}-strip CACHE FILEPATH "")

# The cache folder, remembered in CMakeCache.txt so that a later re-run of
# CMake from ninja finds it without the environment.
if(NOT QUENZEL_WINDOWS_CACHE)
  if(DEFINED ENV{QUENZEL_WINDOWS_CACHE} AND NOT "$ENV{QUENZEL_WINDOWS_CACHE}" STREQUAL "")
    set(QUENZEL_WINDOWS_CACHE "$ENV{QUENZEL_WINDOWS_CACHE}")
  else()
    set(QUENZEL_WINDOWS_CACHE "$ENV{HOME}/.cache/quenzel-windows")
  endif()
endif()
set(QUENZEL_WINDOWS_CACHE "${QUENZEL_WINDOWS_CACHE}" CACHE PATH
    "Folder with the Windows builds of Qt, hidapi and GoogleTest")

# prefixes.cmake sets QUENZEL_WINDOWS_QT_PREFIX, QUENZEL_WINDOWS_HIDAPI_PREFIX
# and QUENZEL_WINDOWS_GTEST_PREFIX. Building Qt itself skips it
# (-DQUENZEL_WINDOWS_NO_PREFIXES=ON) so that an older Qt is never picked up.
if(NOT QUENZEL_WINDOWS_PREFIXES)
  set(QUENZEL_WINDOWS_PREFIXES "${QUENZEL_WINDOWS_CACHE}/prefixes.cmake")
endif()
# The setting goes into the environment too: CMake's try_compile() projects and
# Qt's configure tests read this file again without the -D options.
if(QUENZEL_WINDOWS_NO_PREFIXES)
  set(ENV{QUENZEL_WINDOWS_NO_PREFIXES} 1)
elseif("$ENV{QUENZEL_WINDOWS_NO_PREFIXES}" STREQUAL "1")
  set(QUENZEL_WINDOWS_NO_PREFIXES ON)
endif()
set(_quenzel_prefixes "")
if(NOT QUENZEL_WINDOWS_NO_PREFIXES)
  if(EXISTS "${QUENZEL_WINDOWS_PREFIXES}")
    include("${QUENZEL_WINDOWS_PREFIXES}")
    foreach(_p QT HIDAPI GTEST)
      if(QUENZEL_WINDOWS_${_p}_PREFIX)
        list(APPEND _quenzel_prefixes "${QUENZEL_WINDOWS_${_p}_PREFIX}")
      endif()
    endforeach()
  elseif(NOT DEFINED ENV{_QUENZEL_WINDOWS_WARNED})
    set(ENV{_QUENZEL_WINDOWS_WARNED} 1)
    message(WARNING "${QUENZEL_WINDOWS_PREFIXES} does not exist: run scripts/windows/toolchain.sh first")
  endif()
endif()

# Libraries, headers and packages for Windows only from the MinGW sysroot and
# the cache; programs (moc, rcc, pkg-config, wine) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_quenzel_triple} ${_quenzel_prefixes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH ${_quenzel_prefixes})

# pkg-config sees only the .pc files of the Windows builds, never the host's.
set(_quenzel_pc "")
foreach(_p IN LISTS _quenzel_prefixes)
  list(APPEND _quenzel_pc "${_p}/lib/pkgconfig")
endforeach()
list(JOIN _quenzel_pc ":" _quenzel_pc)
set(ENV{PKG_CONFIG_LIBDIR} "${_quenzel_pc}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Qt's CMake packages take moc, rcc and uic from Debian's Qt 6 on the host
# (qt6-base-dev, qt6-base-dev-tools), which has the same version. Debian keeps
# their CMake files under the multiarch folder, not under /usr/lib/cmake.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt for moc, rcc and uic")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake files of the host Qt")

# ctest runs the test programs under Wine.
get_filename_component(_quenzel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(EXISTS "${_quenzel_root}/scripts/windows/wine-run.sh")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_quenzel_root}/scripts/windows/wine-run.sh" CACHE FILEPATH
      "Runs Windows programs for ctest")
endif()
