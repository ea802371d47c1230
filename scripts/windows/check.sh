#!/usr/bin/env bash
# Checks the Windows cross toolchain from end to end: makes sure it is there
# (scripts/windows/toolchain.sh), cross-builds tests/wine with it (C and C++,
# GoogleTest, hidapi, the Windows Qt, the cfgmgr32.dll for Wine) and runs those
# tests under Wine, on Qt's offscreen platform and on its windows platform
# under an X server of their own.
#
# Usage: scripts/windows/check.sh [BUILD_DIR]   [a temporary folder, removed]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

bash "$root/scripts/windows/toolchain.sh" >/dev/null

if [ $# -ge 1 ]; then
  build="$1"
else
  build="$(mktemp -d "${TMPDIR:-/tmp}/quenzel-windows-check.XXXXXX")"
  trap 'rm -rf "$build"' EXIT
fi
cmake -S "$root/tests/wine" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build"

echo "== under Wine, offscreen"
QUENZEL_WINE_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure
echo "== under Wine, windows platform on Xvfb"
QUENZEL_WINE_PLATFORM=windows xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure
