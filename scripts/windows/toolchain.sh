#!/usr/bin/env bash
# The Windows cross toolchain, from Debian's packages and Debian's sources only.
#
# Installs MinGW-w64 (posix threads), Wine and what building Qt needs, then
# fills a cache folder outside the clone with Windows builds of
#   - Qt 6 (qtbase: Core, Gui, Widgets, Test, the windows, offscreen and
#     minimal platform plugins, the windowsvista style), from Debian's
#     qt6-base source package of the same version as the host's Qt, which
#     supplies moc, rcc and uic;
#   - hidapi's Windows backend (static), from Debian's hidapi source package;
#   - GoogleTest and GoogleMock (static), from /usr/src/googletest;
#   - a Wine prefix for the test runs (scripts/windows/wine-run.sh).
# Each piece sits in a folder named after its version and a hash of its build
# options, with a .ready stamp written last: a piece is rebuilt only when that
# folder has no stamp, so a changed option builds anew, an unchanged one is
# reused and a build that stopped half-way never counts.
#
# Usage: scripts/windows/toolchain.sh [--print-env] [--prune]
#   --print-env            print only the environment lines, for eval
#   --prune                also remove builds of other versions or options and
#                          what stopped builds left (*.build, *.stage)
#   QUENZEL_WINDOWS_CACHE  cache folder [~/.cache/quenzel-windows]
#   QUENZEL_WINDOWS_JOBS   parallel jobs for the Qt build [nproc]
#
# At the end it writes $QUENZEL_WINDOWS_CACHE/windows-env.sh (to source) and
# $QUENZEL_WINDOWS_CACHE/prefixes.cmake (read by cmake/mingw-w64-x86_64.cmake)
# and prints the CMake line for a cross build. Builds of other options stay
# in the cache (another clone may want them) until --prune.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
toolchain_file="$root/cmake/mingw-w64-x86_64.cmake"
cache="${QUENZEL_WINDOWS_CACHE:-$HOME/.cache/quenzel-windows}"
jobs="${QUENZEL_WINDOWS_JOBS:-$(nproc)}"
print_env_only=0
prune=0
for arg in "$@"; do
  case "$arg" in
    --print-env) print_env_only=1 ;;
    --prune) prune=1 ;;
    *) printf 'toolchain.sh: unknown option %s\n' "$arg" >&2; exit 2 ;;
  esac
done

# Progress goes to stderr so that --print-env leaves stdout to the variables.
say() { printf '== %s\n' "$*" >&2; }
die() { printf 'toolchain.sh: %s\n' "$*" >&2; exit 1; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# --- Debian packages ---------------------------------------------------------

packages=(
  # the cross compilers and the Windows headers and import libraries
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  # running the programs and tests (wine64 is the 64-bit loader)
  wine wine64 xvfb xauth
  # Wine's own fonts and Liberation Mono (for Courier New) for the windows
  # platform, DejaVu for the offscreen one
  fonts-wine fonts-dejavu-core fonts-liberation2
  # building Qt, hidapi and GoogleTest; apt-get source needs dpkg-dev
  cmake ninja-build perl python3 pkg-config dpkg-dev
  # the program's icon for its Windows resource (icotool), and unpacking the
  # Windows ZIP to check it (tests/wine/check-zip.sh)
  icoutils unzip
  # the host Qt of the same version: moc, rcc, uic and Qt's CMake host files
  qt6-base-dev qt6-base-dev-tools
  # GoogleTest's sources in /usr/src/googletest
  googletest
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  $sudo apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres \
            /usr/lib/wine/wine64 wineserver cmake ninja /usr/lib/qt6/libexec/moc; do
  command -v "$tool" >/dev/null || die "$tool is missing after the install"
done

# --- Debian source packages ----------------------------------------------------

# deb-src entries for the same archives and suites as the deb ones, in a file
# of our own so that the system's sources stay as they are.
src_list=/etc/apt/sources.list.d/quenzel-src.sources
wanted_src=""
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  # deb822: every stanza of Types "deb" again as "deb-src".
  wanted_src="$(awk '
    BEGIN { RS = ""; ORS = "\n\n" }
    /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ {
      gsub(/(^|\n)#[^\n]*/, "")
      sub(/Types:[^\n]*/, "Types: deb-src")
      sub(/^\n+/, "")
      print
    }' /etc/apt/sources.list.d/debian.sources)"
elif [ -f /etc/apt/sources.list ]; then
  # One-line format: each "deb" line again as "deb-src".
  wanted_src="$(awk '$1 == "deb" { $1 = "deb-src"; print }' /etc/apt/sources.list)"
  src_list=/etc/apt/sources.list.d/quenzel-src.list
fi
[ -n "$wanted_src" ] || die "found no Debian archive in /etc/apt to take deb-src entries from"
if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$wanted_src" ]; then
  say "adding deb-src entries in $src_list"
  printf '%s\n' "$wanted_src" | $sudo tee "$src_list" >/dev/null
  $sudo apt-get update -q >&2
fi

mkdir -p "$cache/src"
exec 9>"$cache/.lock"
flock 9 || die "cannot lock $cache"

# fetch_source PACKAGE VERSION: unpacks Debian's source package once (with
# Debian's patches applied) and prints the folder.
fetch_source() {
  local pkg="$1" version="$2" upstream dir
  upstream="${version#*:}"
  upstream="${upstream%-*}"
  dir="$cache/src/$pkg-$upstream"
  if [ ! -f "$dir/.ready-$version" ]; then
    say "apt-get source $pkg=$version"
    rm -rf "$dir" "$cache/src/tmp-$pkg"
    mkdir -p "$cache/src/tmp-$pkg"
    # As root, apt would download as _apt, who may not write into the cache.
    local apt_options=(-q)
    [ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)
    (cd "$cache/src/tmp-$pkg" && apt-get source "${apt_options[@]}" "$pkg=$version" >&2) ||
      { $sudo apt-get update -q >&2 &&
        (cd "$cache/src/tmp-$pkg" && apt-get source "${apt_options[@]}" "$pkg=$version" >&2); }
    mv "$cache/src/tmp-$pkg/$pkg-$upstream" "$dir"
    rm -rf "$cache/src/tmp-$pkg"
    touch "$dir/.ready-$version"
  fi
  printf '%s\n' "$dir"
}

short_hash() { sha256sum | cut -c1-12; }

# The compilers' identity goes into every key: a new MinGW-w64 rebuilds all.
compiler_id="$(x86_64-w64-mingw32-g++-posix --version | head -n1);$(dpkg-query -W -f='${Version}' \
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64)"

# ready PREFIX: whether a piece is complete.
ready() { [ -f "$1/.ready" ]; }

# begin PREFIX: removes what a stopped build left and makes PREFIX.build for
# the build and PREFIX.stage for the install (DESTDIR), so that the install
# lands in PREFIX.stage/PREFIX with every path already right; finish moves
# it to PREFIX and then writes the stamp.
begin() {
  local prefix="$1"
  rm -rf "$prefix" "$prefix.stage" "$prefix.build"
  mkdir -p "$prefix.stage" "$prefix.build"
}
finish() {
  local prefix="$1" line="$2"
  [ -d "$prefix.stage$prefix" ] || die "nothing was installed into $prefix.stage$prefix"
  mv "$prefix.stage$prefix" "$prefix"
  rm -rf "$prefix.stage" "$prefix.build"
  printf '%s\n' "$line" >"$prefix/.ready"
}

# logged LOG WHAT COMMAND...: runs the command with its output added to LOG;
# when it fails, shows why (the failed steps of a Ninja build, else the end
# of the log) and stops.
logged() {
  local log="$1" what="$2"
  shift 2
  "$@" >>"$log" 2>&1 && return 0
  if grep -q '^FAILED:' "$log"; then
    grep -A5 '^FAILED:' "$log" | head -n 40 >&2
  else
    tail -n 40 "$log" >&2
  fi
  die "$what failed (log: $log)"
}

# build_cmake PREFIX SOURCE STAMP OPTION...: a CMake project cross-built with
# Ninja and installed into PREFIX, its logs in PREFIX.build.
build_cmake() {
  local prefix="$1" src="$2" stamp="$3"
  shift 3
  begin "$prefix"
  logged "$prefix.build/configure.log" "configuring $src" cmake -S "$src" -B "$prefix.build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DQUENZEL_WINDOWS_NO_PREFIXES=ON -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  logged "$prefix.build/build.log" "building $src" cmake --build "$prefix.build" --parallel "$jobs"
  logged "$prefix.build/install.log" "installing $src" env DESTDIR="$prefix.stage" cmake --install "$prefix.build"
  finish "$prefix" "$stamp"
}

# timed LABEL COMMAND...: runs the command and notes its wall and CPU time.
timings=()
timed() {
  local label="$1"; shift
  local start end t0 t1
  start=$(date +%s.%N)
  t0=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  "$@"
  end=$(date +%s.%N)
  t1=$(awk '{print $14+$15+$16+$17}' /proc/$$/stat)
  timings+=("$(awk -v l="$label" -v s="$start" -v e="$end" -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%-28s wall %7.1f s, CPU %8.1f s", l, e - s, (b - a) / hz }')")
}

# --- Qt 6 --------------------------------------------------------------------

qt_version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
case "$qt_version" in
  6.*) ;;
  *) die "qt6-base-dev has version $qt_version; a Qt 6 host is needed" ;;
esac
[ "$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)" = "$qt_version" ] ||
  die "qt6-base-dev and qt6-base-dev-tools differ in version"

# Only what the program and its tests use. Kept on: Core, Gui, Widgets, Test;
# PNG through the bundled libpng; FreeType and HarfBuzz (the offscreen platform
# plugin needs FreeType on Windows); accessibility, the native dialogs and the
# windowsvista style. Off: every other module, the image-format plugins
# (the program reads its PNG resources only), OpenGL, Vulkan, Direct2D.
# -no-feature-tabletevent: Debian's source has no src/3rdparty/wintab.
# -no-feature-directwrite3: in 6.4 the windows plugin then wants
# QWindowsDirectWriteFontDatabase, which is only compiled with Direct2D;
# without it Qt uses the GDI font database with DirectWrite rendering, its
# default anyway.
# -no-feature-androiddeployqt: Debian's cross.patch lets it build when
# cross-compiling.
# -qt-libjpeg stays although the JPEG plugin is off, so that turning it on
# again can never pick up a system libjpeg.
qt_options=(
  -xplatform win32-g++ -qt-host-path /usr -release -shared
  -nomake tests -nomake examples
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
  -no-icu -no-opengl -no-dbus -no-direct2d
  -no-feature-tabletevent -no-feature-directwrite3
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printsupport
  -no-feature-concurrent -no-feature-vulkan -no-feature-pdf
  -no-feature-jpeg -no-feature-gif -no-feature-ico
  -no-feature-textodfwriter -no-feature-textmarkdownreader -no-feature-textmarkdownwriter
  -no-feature-itemmodeltester -no-feature-androiddeployqt
)
qt_key="qt6-base-${qt_version%%+*}-$(printf '%s\n' "recipe 1" "$compiler_id" "${qt_options[@]}" | short_hash)"
qt_prefix="$cache/$qt_key"

build_qt() {
  local src
  src="$(fetch_source qt6-base "$qt_version")"
  begin "$qt_prefix"
  say "configuring Qt $qt_version for Windows in $qt_prefix.build"
  logged "$qt_prefix.build/configure.log" "Qt configure" env -C "$qt_prefix.build" \
    "$src/configure" -prefix "$qt_prefix" "${qt_options[@]}" -- -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DQUENZEL_WINDOWS_NO_PREFIXES=ON
  say "building Qt with $jobs jobs"
  logged "$qt_prefix.build/build.log" "Qt build" cmake --build "$qt_prefix.build" --parallel "$jobs"
  # --strip: the DLLs shrink by about 40 %; the static parts are not touched.
  logged "$qt_prefix.build/install.log" "Qt install" \
    env DESTDIR="$qt_prefix.stage" cmake --install "$qt_prefix.build" --strip
  finish "$qt_prefix" "qt6-base $qt_version: ${qt_options[*]}"
}
if ready "$qt_prefix"; then
  say "Qt: $qt_prefix (ready)"
else
  timed "Qt configure+build+install" build_qt
fi

# --- hidapi --------------------------------------------------------------------

# The same version as the Linux build's libhidapi-dev when that is installed
# and its source is still in the archive, else the archive's newest.
hidapi_version="$(dpkg-query -W -f='${source:Version}' libhidapi-dev 2>/dev/null || true)"
hidapi_available="$(apt-cache showsrc hidapi 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -rV)"
if [ -z "$hidapi_version" ] || ! printf '%s\n' "$hidapi_available" | grep -qxF "$hidapi_version"; then
  hidapi_version="$(printf '%s\n' "$hidapi_available" | head -n1)"
fi
[ -n "$hidapi_version" ] || die "no hidapi source package found"
# hidapi's own CMake build installs the static library, hidapi.pc and a CMake
# package (hidapi::hidapi and hidapi::winapi).
hidapi_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)
hidapi_upstream="${hidapi_version#*:}"; hidapi_upstream="${hidapi_upstream%-*}"
hidapi_key="hidapi-$hidapi_upstream-$(printf '%s\n' "recipe 1" "$compiler_id" "$hidapi_version" "${hidapi_options[@]}" | short_hash)"
hidapi_prefix="$cache/$hidapi_key"

build_hidapi() {
  local src
  src="$(fetch_source hidapi "$hidapi_version")"
  build_cmake "$hidapi_prefix" "$src" "hidapi $hidapi_version: ${hidapi_options[*]}" "${hidapi_options[@]}"
}
if ready "$hidapi_prefix"; then
  say "hidapi: $hidapi_prefix (ready)"
else
  timed "hidapi build+install" build_hidapi
fi

# --- GoogleTest ------------------------------------------------------------------

gtest_version="$(dpkg-query -W -f='${Version}' googletest)"
gtest_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON)
gtest_upstream="${gtest_version%-*}"
gtest_key="googletest-$gtest_upstream-$(printf '%s\n' "recipe 1" "$compiler_id" "$gtest_version" "${gtest_options[@]}" | short_hash)"
gtest_prefix="$cache/$gtest_key"

build_gtest() {
  build_cmake "$gtest_prefix" /usr/src/googletest "googletest $gtest_version: ${gtest_options[*]}" "${gtest_options[@]}"
}
if ready "$gtest_prefix"; then
  say "GoogleTest: $gtest_prefix (ready)"
else
  timed "GoogleTest build+install" build_gtest
fi

# --- the licences of what a Windows folder carries beside the program -------------

# Refreshed on every run (a copy of a few small files): Qt's licence texts
# from its source (LGPL-3.0 and the GPL-3.0 it builds on, and those of the
# code Qt bundles), hidapi's BSD licence, and Debian's copyright files of the
# MinGW-w64 runtime (winpthreads) and of GCC's runtime (libgcc, libstdc++,
# with the GCC Runtime Library Exception).
licenses="$cache/licenses"
collect_licenses() {
  local qt_src hidapi_src
  qt_src="$(fetch_source qt6-base "$qt_version")"
  hidapi_src="$(fetch_source hidapi "$hidapi_version")"
  rm -rf "$licenses.tmp"
  mkdir -p "$licenses.tmp/qt"
  cp "$qt_src"/LICENSES/*.txt "$licenses.tmp/qt/"
  # The code Qt bundles and this build compiles into its DLLs (see the
  # options above), each with its own licence file.
  local bundled
  mkdir -p "$licenses.tmp/qt/3rdparty"
  for bundled in freetype/LICENSE.txt freetype/docs/FTL.TXT harfbuzz-ng/COPYING libpng/LICENSE \
                 zlib/LICENSE pcre2/LICENCE pcre2/LICENCE-SLJIT double-conversion/LICENSE \
                 tinycbor/LICENSE blake2/COPYING rfc6234/LICENSE easing/LICENSE icc/LICENSE.txt \
                 pixman/LICENSE; do
    cp "$qt_src/src/3rdparty/$bundled" "$licenses.tmp/qt/3rdparty/${bundled%%/*}-$(basename "$bundled")"
  done
  cp "$hidapi_src/LICENSE-bsd.txt" "$licenses.tmp/hidapi-LICENSE-bsd.txt"
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$licenses.tmp/MinGW-w64-runtime.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licenses.tmp/GCC-runtime.txt"
  rm -rf "$licenses"
  mv "$licenses.tmp" "$licenses"
}
collect_licenses

# --- what a cross build needs ------------------------------------------------------

# MinGW's runtime DLLs: libstdc++ and libgcc_s beside GCC, winpthread in the
# sysroot.
runtime_dir() {
  local dll
  dll="$(x86_64-w64-mingw32-g++-posix -print-file-name="$1")"
  [ -f "$dll" ] || die "the compiler does not know $1"
  dirname "$(realpath "$dll")"
}
mingw_dlls="$(runtime_dir libstdc++-6.dll)"
winpthread_dlls="$(runtime_dir libwinpthread-1.dll)"

{
  echo "# Written by scripts/windows/toolchain.sh: Windows builds for the cross toolchain."
  echo "set(QUENZEL_WINDOWS_QT_PREFIX \"$qt_prefix\")"
  echo "set(QUENZEL_WINDOWS_HIDAPI_PREFIX \"$hidapi_prefix\")"
  echo "set(QUENZEL_WINDOWS_GTEST_PREFIX \"$gtest_prefix\")"
  echo "set(QUENZEL_WINDOWS_RUNTIME_DIRS \"$qt_prefix/bin;$mingw_dlls;$winpthread_dlls\")"
  echo "set(QUENZEL_WINDOWS_LICENSES_DIR \"$licenses\")"
} >"$cache/prefixes.cmake.tmp"
mv "$cache/prefixes.cmake.tmp" "$cache/prefixes.cmake"

env_lines() {
  echo "export QUENZEL_WINDOWS_CACHE='$cache'"
  echo "export QUENZEL_WINDOWS_TOOLCHAIN_FILE='$toolchain_file'"
  echo "export QUENZEL_WINDOWS_QT_PREFIX='$qt_prefix'"
  echo "export QUENZEL_WINDOWS_HIDAPI_PREFIX='$hidapi_prefix'"
  echo "export QUENZEL_WINDOWS_GTEST_PREFIX='$gtest_prefix'"
  # The folders with the DLLs the programs load: Qt's and MinGW's runtime.
  echo "export QUENZEL_WINDOWS_DLL_PATH='$qt_prefix/bin:$mingw_dlls:$winpthread_dlls'"
  echo "export QUENZEL_WINDOWS_CMAKE_ARGS='-DCMAKE_TOOLCHAIN_FILE=$toolchain_file -DCMAKE_PREFIX_PATH=$qt_prefix;$hidapi_prefix;$gtest_prefix'"
}
env_lines >"$cache/windows-env.sh.tmp"
mv "$cache/windows-env.sh.tmp" "$cache/windows-env.sh"

if [ "$prune" -eq 1 ]; then
  wine_prefix="$(bash "$root/scripts/windows/wine-run.sh" --print-prefix)"
  for dir in "$cache"/qt6-base-* "$cache"/hidapi-* "$cache"/googletest-* "$cache"/wine-prefix-*; do
    [ -e "$dir" ] || continue
    case "$dir" in
      "$qt_prefix"|"$hidapi_prefix"|"$gtest_prefix"|"$wine_prefix"|"$wine_prefix.lock") ;;
      *) say "removing $dir"; rm -rf "$dir" ;;
    esac
  done
fi

# The Wine prefix for test runs, made once.
timed "Wine prefix (if missing)" bash "$root/scripts/windows/wine-run.sh" --prepare >&2

if [ "$print_env_only" -eq 1 ]; then
  env_lines
  exit 0
fi

for t in ${timings[@]+"${timings[@]}"}; do printf '   %s\n' "$t" >&2; done
cat <<EOF

Windows toolchain ready in $cache
  Qt 6:       $qt_prefix ($(du -sh "$qt_prefix" | cut -f1))
  hidapi:     $hidapi_prefix ($(du -sh "$hidapi_prefix" | cut -f1))
  GoogleTest: $gtest_prefix ($(du -sh "$gtest_prefix" | cut -f1))
Environment: . $cache/windows-env.sh
Cross build:
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=$toolchain_file
  cmake --build build-windows
  ctest --test-dir build-windows    # runs the .exe files through scripts/windows/wine-run.sh
EOF
