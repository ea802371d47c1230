#!/usr/bin/env bash
# The package on a fresh Debian 12 root: builds the .deb from a finished
# build directory and installs it with apt in a new bookworm root
# (fresh-install.sh). The package's contents, dependencies and lintian are
# checked by the CTest test "package" (check_package.sh).
#   tests/package/run.sh [BUILD_DIR]     (default: build)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
out=$build/package-fresh
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
bash "$source_dir/tests/package/fresh-install.sh" "$out"/quenzel_*.deb "$out/fresh-install"
