#!/bin/bash
# Runs inside the guest (guest.sh calls it after the other Linux tests, as
# root, in the chroot): the live list's tests (VmLive.*, test_vm_live.cpp),
# which need systemd-udevd's broadcasts, with udevd (Debian's udev package,
# unpacked on the host) running for them alone. The other Linux tests run
# without udevd, and it is gone again before the Wine tests start theirs:
# its state under /run/udev is removed with it.
#   guest-live.sh VM_TESTS
# Exits with the tests' status.
set -u
say() { echo "vm-guest: $*"; }
now() { cut -d' ' -f1 /proc/uptime; }
tests=$1
udevd_pid=
# shellcheck disable=SC2317 # run by the EXIT trap
finish() {
  if [ -n "$udevd_pid" ]; then
    kill "$udevd_pid" 2>/dev/null
    wait "$udevd_pid" 2>/dev/null
  fi
  rm -rf /run/udev
}
trap finish EXIT
# shellcheck source=tests/vm/udevd.sh
. "$(dirname "$0")/udevd.sh"

[ -x "${VM_WINE_UDEVADM:-}" ] || { say "no udevadm for the live list's tests (run.sh unpacks Debian's udev)"; exit 1; }
started=$(now)
start_udevd "$VM_RUN/udevd-live.log" || exit 1
say "systemd-udevd up in $(awk -v a="$started" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'); running the live list's tests"

case $VM_FILTER in *VmLive*) filter=$VM_FILTER ;; *) filter='VmLive.*' ;; esac
# shellcheck disable=SC2086 # VM_ARGS holds several options
"$tests" --gtest_color=no $VM_ARGS --gtest_filter="$filter" --gtest_output="xml:$VM_RUN/vm_tests_live.xml" \
  2>&1 | tee "$VM_RUN/vm_tests_live.log"
status=${PIPESTATUS[0]}
grep '^vm-live:' "$VM_RUN/vm_tests_live.log" >"$VM_RUN/vm_live_figures.log"
exit "$status"
