#!/bin/bash
# Runs inside the guest (guest.sh calls it after the Linux tests, as root, in
# the chroot): the Windows tests under Wine against the gadgets.
#   - systemd-udevd (Debian's udev package, unpacked on the host) runs for the
#     while: winebus.sys hears of hidraw nodes that come and go through
#     udevd's netlink broadcasts, and nothing else in the guest sends them.
#   - the Wine prefix is the toolchain's template (read-only over 9p) under an
#     overlay, with the host's system.reg of winebus's settings on top and a
#     tmpfs for what Wine writes.
#   - wineserver is started once (-p) and Wine brought up with wineboot, so
#     that the tests pay for Wine's start only once and find winebus.sys
#     running.
# Exits with the tests' status; prints what each step took.
set -u
say() { echo "vm-guest: $*"; }
now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

scratch=/tmp/wine
udevd_pid=
# shellcheck disable=SC2317 # run by the EXIT trap
finish() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1
    timeout 30 wineserver -w >/dev/null 2>&1 || say "the wineserver did not end within 30 s of wineserver -k"
  fi
  [ -z "$udevd_pid" ] || kill "$udevd_pid" 2>/dev/null
  umount "$scratch/prefix" 2>/dev/null
}
trap finish EXIT
# shellcheck source=tests/vm/udevd.sh
. "$(dirname "$0")/../udevd.sh"

started=$(now)
if ! modprobe -d "$VM_KERNEL" overlay; then
  say "cannot load overlay"
  exit 1
fi
start_udevd "$VM_RUN/udevd.log" || exit 1
say "systemd-udevd up in $(since "$started")"

mkdir -p "$scratch/upper" "$scratch/work" "$scratch/prefix" "$scratch/tmp"
if ! mount -t overlay overlay \
  -o "lowerdir=$VM_WINE_LAYER:$VM_WINE_TEMPLATE,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/prefix"; then
  say "cannot lay the overlay over the Wine prefix $VM_WINE_TEMPLATE"
  exit 1
fi
export WINEPREFIX=$scratch/prefix TMPDIR=$scratch/tmp WINEARCH=win64
export WINEDEBUG=${VM_WINEDEBUG:--all}
# No Mono or Gecko, no menu entries; the tests' cfgmgr32.dll in System32,
# where the programs load it from, in place of Wine's own (a copy in the
# overlay's upper layer: the template is never written).
system32="$WINEPREFIX/drive_c/windows/system32"
if ! { rm -f "$system32/cfgmgr32.dll" && cp "$VM_WINE_TESTS/system32/cfgmgr32.dll" "$system32/"; }; then
  say "cannot put the tests' cfgmgr32.dll into $system32"
  exit 1
fi
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;cfgmgr32=n,b"
export QUENZEL_VM_PORT_BASE=$VM_WINE_PORT_BASE

wine_started=$(now)
# A persistent server (-p, until finish's wineserver -k): between wineboot
# and the tests no Wine program meets a server that is starting or stopping.
# -p returns once the server takes connections.
if ! wineserver -p >"$VM_RUN/wineserver.log" 2>&1; then
  say "cannot start the wineserver (wineserver.log):"
  tail -n 20 "$VM_RUN/wineserver.log"
  exit 1
fi
if ! timeout 120 /usr/lib/wine/wine64 wineboot >"$VM_RUN/wineboot.log" 2>&1; then
  say "Wine did not start (wineboot.log):"
  tail -n 20 "$VM_RUN/wineboot.log"
  exit 1
fi
say "Wine up in $(since "$wine_started")"

say "running the Windows tests under Wine"
tests_started=$(now)
xml="Z:${VM_RUN//\//\\}\\vm_wine_tests.xml"
timeout 600 /usr/lib/wine/wine64 "$VM_WINE_TESTS/vm_wine_tests.exe" --gtest_color=no \
  --gtest_filter="$VM_WINE_FILTER" --gtest_output="xml:$xml" 2>&1 | tr -d '\r' | tee "$VM_RUN/vm_wine_tests.log"
status=${PIPESTATUS[0]}
say "Windows tests ran $(since "$tests_started"), the whole Wine part $(since "$started"); exit $status"
exit "$status"
