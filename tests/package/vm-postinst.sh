#!/usr/bin/env bash
# The package's maintainer scripts on the real USB and HID stack: makes the
# .deb from a finished build directory, unpacks it into BUILD/package-vm, and
# runs the VM suite (tests/vm/run.sh) with tests/package/guest-postinst.sh as
# the guest's hook and no other guest test. Exits non-zero on any failure;
# the hook's output is in tests/vm/work/run/hook.log.
#   tests/package/vm-postinst.sh [BUILD_DIR]     (default: build)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
out=$build/package-vm
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$(echo "$out"/quenzel_*.deb)
dpkg-deb -e "$deb" "$out/control"
dpkg-deb -x "$deb" "$out/root"
QUENZEL_VM_BUILD=$build QUENZEL_VM_GUEST_HOOK=$source_dir/tests/package/guest-postinst.sh \
  QUENZEL_VM_FILTER=None QUENZEL_VM_WINE=0 bash "$source_dir/tests/vm/run.sh"
work=$(realpath -m "${QUENZEL_VM_WORK:-$source_dir/tests/vm/work}")
grep -h '^postinst-test:' "$work/run/hook.log"
grep -qx 'hook-exit=0' "$work/run/hook.status"
