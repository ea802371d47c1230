#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and window tests in a normal and in a sanitizer build, then the suites that
# need more than the build tree (fuzzing, the virtual machine, the X server).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

# Steps whose output is long and seldom wanted run with it in a log under
# build/logs; when one fails, the end of its log is shown.
logs=build/logs
mkdir -p "$logs"
logged() { # name command...
  local log="$logs/$1.log"
  shift
  "$@" >"$log" 2>&1 && return 0
  echo "FAILED: $*; the last 60 lines of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
}

echo "== normal build"
logged configure cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (AddressSanitizer with leak checks, UndefinedBehaviorSanitizer)"
logged configure-sanitize cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENZEL_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# The Windows toolchain first: the virtual-machine suite also runs the
# Windows build's HID path under Wine in its guest, and must not skip it.
windows_start=$(date +%s)
echo "== Windows: the cross toolchain (scripts/windows/toolchain.sh)"
logged windows-toolchain bash scripts/windows/toolchain.sh
grep '^== ' "$logs/windows-toolchain.log" || true
windows_seconds=$(($(date +%s) - windows_start))

for suite in tests/fuzz/run.sh tests/vm/run.sh tests/x11/run.sh tests/package/run.sh; do
  if [ -f "$suite" ]; then
    echo "== $suite"
    QUENZEL_VM_WINE=1 bash "$suite"
  fi
done
# The package's maintainer scripts on the real stack: the guest's udevd
# applies the rule to an attached node when the postinst runs.
echo "== tests/package/vm-postinst.sh"
bash tests/package/vm-postinst.sh build
# Windows: the same sources cross-built with MinGW-w64 against a Windows Qt
# (built from Debian's source into a cache outside the clone when that misses),
# the GoogleTest suites under Wine on Qt's offscreen platform and again on its
# windows platform under Xvfb, the demo driven by the keyboard, and the ZIP
# started from a fresh Wine prefix.
windows_start=$(date +%s)
echo "== Windows: cross build"
logged configure-windows cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-windows -j "$jobs"
echo "== Windows: the tests under Wine, offscreen platform"
ctest --test-dir build-windows --output-on-failure -j "$jobs"
echo "== Windows: the tests under Wine, windows platform on Xvfb"
QUENZEL_WINE_PLATFORM=windows xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir build-windows --output-on-failure -j "$jobs"
echo "== tests/wine/run-demo.sh"
bash tests/wine/run-demo.sh build-windows
echo "== tests/wine/check-zip.sh"
bash tests/wine/check-zip.sh build-windows
echo "== Windows stage: $((windows_seconds + $(date +%s) - windows_start)) s (the toolchain ${windows_seconds} s)"

echo "All tests passed."
