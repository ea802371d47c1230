#!/bin/bash
# Runs inside the guest, chrooted into the host's root (read-only): loads the
# USB gadget and HID modules of the guest's kernel, makes the configfs
# gadgets (one per dummy_hcd controller, each its own bus) with a FunctionFS
# function each, starts a device daemon per gadget and runs the guest tests.
# Leaves "exit=N" in $VM_RUN/status.
set -u
# shellcheck disable=SC2086 # VM_ARGS holds several options
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
status=1
state=/run/vm
# The gadgets: two adapters alike and a bootloader elsewhere need three; a
# fourth has two HID interfaces (a firmware with two collections). The tests
# learn the number from QUENZEL_VM_GADGETS.
gadgets=4
two_interfaces_gadget=3
finish() {
  for n in $(seq 0 $((gadgets - 1))); do
    cp "$state/dev$n.log" "$VM_RUN/device$n.log" 2>/dev/null
  done
  dmesg >"$VM_RUN/dmesg.log" 2>/dev/null
  echo "exit=$status" >"$VM_RUN/status"
  sync
}
trap finish EXIT
say() { echo "vm-guest: $*"; }

mkdir -p "$state"
for module in "dummy_hcd num=$gadgets" libcomposite usb_f_fs usbhid hid-generic; do
  # shellcheck disable=SC2086
  if ! modprobe -d "$VM_KERNEL" $module; then
    say "cannot load $module"
    exit
  fi
done
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config

# The Windows tests under Wine command the daemons over loopback TCP too.
port_base=
if [ "${VM_WINE:-0}" = 1 ]; then
  ip link set lo up
  port_base=$VM_WINE_PORT_BASE
fi

for n in $(seq 0 $((gadgets - 1))); do
  gadget=/sys/kernel/config/usb_gadget/quenzel$n
  mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1/strings/0x409" "$gadget/functions/ffs.hid$n"
  echo "HID" >"$gadget/configs/c.1/strings/0x409/configuration"
  echo 100 >"$gadget/configs/c.1/MaxPower"
  ln -s "$gadget/functions/ffs.hid$n" "$gadget/configs/c.1/"
  mkdir -p "/run/ffs$n"
  mount -t functionfs "hid$n" "/run/ffs$n"
  options=()
  [ "$n" != "$two_interfaces_gadget" ] || options=(--two-interfaces)
  "$VM_BUILD/tests/vm/vmdeviced" "${options[@]}" "$gadget" "/run/ffs$n" "dummy_udc.$n" "$state/dev$n.sock" \
    "$state/dev$n.log" "$state/dev$n.flash" ${port_base:+$((port_base + n))} 2>>"$VM_RUN/vmdeviced$n.err" &
done
for n in $(seq 0 $((gadgets - 1))); do
  for _ in $(seq 100); do
    [ -S "$state/dev$n.sock" ] && break
    sleep 0.05
  done
  if [ ! -S "$state/dev$n.sock" ]; then
    say "device daemon $n did not start:"
    cat "$VM_RUN/vmdeviced$n.err"
    exit
  fi
done

# The tests of the unprivileged user talk to the daemons too.
chmod 666 "$state"/dev*.sock

# A crash leaves its core in the run directory, for gdb on the host.
ulimit -c unlimited
echo "$VM_RUN/core.%e.%p" >/proc/sys/kernel/core_pattern

export QUENZEL_VM_STATE=$state QUENZEL_VM_REFERENCE=$VM_RUN/reference QUENZEL_VM_GADGETS=$gadgets
export LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen
[ -z "${VM_FLAPS:-}" ] || export QUENZEL_VM_FLAPS=$VM_FLAPS
tests=$VM_BUILD/tests/vm/vm_tests

# A script of the caller's own (QUENZEL_VM_GUEST_HOOK), with the gadgets up.
if [ -n "${VM_HOOK:-}" ]; then
  say "running the hook ($(cut -d' ' -f1 /proc/uptime) s since boot)"
  install -d -m 700 /tmp/runtime-root
  HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime-root bash "$VM_HOOK" 2>&1 | tee "$VM_RUN/hook.log"
  hook_status=${PIPESTATUS[0]}
  echo "hook-exit=$hook_status" >"$VM_RUN/hook.status"
  say "the hook ended with $hook_status ($(cut -d' ' -f1 /proc/uptime) s since boot)"
fi

# The unprivileged user's tests are skipped as root: leave them out here.
case $VM_FILTER in
*-*) root_filter="$VM_FILTER:VmAsUser.*:VmRace.*:VmLive.*" ;;
*) root_filter="$VM_FILTER-VmAsUser.*:VmRace.*:VmLive.*" ;;
esac

# The live list's tests, with systemd-udevd running for them alone, after
# the other Linux tests and before Wine's (guest-live.sh). Sets live_status.
live_status=0
run_live_tests() {
  case $VM_FILTER in '*' | *VmLive*) ;; *) return 0 ;; esac
  HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime-root bash "$VM_REPO/tests/vm/guest-live.sh" "$tests"
  live_status=$?
}

# The Windows tests under Wine, after the Linux ones (the systemd-udevd they
# need would change what the Linux tests see). Sets wine_status, and
# wine_said for the summary.
wine_status=0
wine_said="Wine not run"
run_wine_tests() {
  [ "${VM_WINE:-0}" = 1 ] || return 0
  HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime-root bash "$VM_REPO/tests/vm/wine/guest-wine.sh"
  wine_status=$?
  wine_said="Wine $wine_status"
}

say "running the guest tests as root"
mkdir -p -m 700 /tmp/runtime-root
HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime-root \
  "$tests" --gtest_color=no $VM_ARGS --gtest_filter="$root_filter" --gtest_output="xml:$VM_RUN/vm_tests.xml" \
  2>&1 | tee "$VM_RUN/vm_tests.log"
root_status=${PIPESTATUS[0]}

race_status=0
case $VM_FILTER in
'*' | *VmRace*)
  say "running the enumeration race in a process of its own"
  HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime-root \
    "$tests" --gtest_color=no $VM_ARGS --gtest_filter="VmRace.*" \
    --gtest_output="xml:$VM_RUN/vm_tests_race.xml" 2>&1 | tee "$VM_RUN/vm_tests_race.log"
  race_status=${PIPESTATUS[0]}
  [ "$race_status" -lt 128 ] || say "the enumeration race killed the test process (signal $((race_status - 128)))"
  ;;
esac
root_status=$((root_status != 0 || race_status != 0 ? (root_status != 0 ? root_status : race_status) : 0))

case $VM_FILTER in
'*' | *VmAsUser*) ;;
*)
  run_live_tests
  run_wine_tests
  say "exit status: root $root_status, live $live_status, $wine_said (the filter leaves out the unprivileged user's tests)"
  status=$((root_status != 0 ? root_status : live_status != 0 ? live_status : wine_status))
  exit
  ;;
esac

say "running the guest tests as user nobody"
mkdir -p /tmp/nobody/runtime
chmod 700 /tmp/nobody/runtime
chown -R 65534:65534 /tmp/nobody
HOME=/tmp/nobody XDG_RUNTIME_DIR=/tmp/nobody/runtime \
  setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$tests" --gtest_color=no $VM_ARGS --gtest_filter="VmAsUser.*" --gtest_output="xml:/tmp/nobody/vm_tests.xml" \
  2>&1 | tee "$VM_RUN/vm_tests_user.log"
user_status=${PIPESTATUS[0]}
cp /tmp/nobody/vm_tests.xml "$VM_RUN/vm_tests_user.xml" 2>/dev/null

run_live_tests
run_wine_tests
say "exit status: root $root_status, user $user_status, live $live_status, $wine_said"
status=$((root_status != 0 || user_status != 0 || live_status != 0 || wine_status != 0))
