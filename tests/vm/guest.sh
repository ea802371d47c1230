#!/bin/bash
# Runs inside the guest, chrooted into the host's root (read-only): loads the
# USB gadget and HID modules of the guest's kernel, makes two configfs
# gadgets with a FunctionFS function each, starts a device daemon per gadget
# and runs the guest tests. Leaves "exit=N" in $VM_RUN/status.
set -u
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
status=1
state=/run/vm
finish() {
  for n in 0 1; do
    cp "$state/dev$n.log" "$VM_RUN/device$n.log" 2>/dev/null
  done
  dmesg >"$VM_RUN/dmesg.log" 2>/dev/null
  echo "exit=$status" >"$VM_RUN/status"
  sync
}
trap finish EXIT
say() { echo "vm-guest: $*"; }

mkdir -p "$state"
for module in "dummy_hcd num=2" libcomposite usb_f_fs usbhid hid-generic; do
  # shellcheck disable=SC2086
  if ! modprobe -d "$VM_KERNEL" $module; then
    say "cannot load $module"
    exit
  fi
done
mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config

for n in 0 1; do
  gadget=/sys/kernel/config/usb_gadget/quenzel$n
  mkdir -p "$gadget/strings/0x409" "$gadget/configs/c.1/strings/0x409" "$gadget/functions/ffs.hid$n"
  echo "HID" >"$gadget/configs/c.1/strings/0x409/configuration"
  echo 100 >"$gadget/configs/c.1/MaxPower"
  ln -s "$gadget/functions/ffs.hid$n" "$gadget/configs/c.1/"
  mkdir -p "/run/ffs$n"
  mount -t functionfs "hid$n" "/run/ffs$n"
  "$VM_BUILD/tests/vm/vmdeviced" "$gadget" "/run/ffs$n" "dummy_udc.$n" "$state/dev$n.sock" \
    "$state/dev$n.log" "$state/dev$n.flash" 2>>"$VM_RUN/vmdeviced$n.err" &
done
for n in 0 1; do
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

export QUENZEL_VM_STATE=$state QUENZEL_VM_REFERENCE=$VM_RUN/reference
export LANG=C.UTF-8 HOME=/tmp XDG_RUNTIME_DIR=/tmp/runtime QT_QPA_PLATFORM=offscreen
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
say "running the guest tests"
"$VM_BUILD/tests/vm/vm_tests" --gtest_color=no --gtest_filter="$VM_FILTER" --gtest_output="xml:$VM_RUN/vm_tests.xml" \
  2>&1 | tee "$VM_RUN/vm_tests.log"
status=${PIPESTATUS[0]}
say "vm_tests exit status $status"
