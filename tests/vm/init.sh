#!/bin/busybox sh
# /init of the guest's initramfs: mounts the host's root read-only over 9p,
# the run directory writable at its own path, and runs guest.sh chrooted
# into the host's root. Powers the guest off at the end whatever happens.
/bin/busybox mkdir -p /bin /proc /sys /dev /host
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /vm.conf

say() { echo "vm-init: $*"; }
stop() {
  sync
  poweroff -f
}

while read -r module; do
  insmod "/modules/$module" || say "insmod $module failed"
done </modules/order

options=trans=virtio,version=9p2000.L,msize=262144
if ! mount -t 9p -o "$options,ro,cache=loose" hostroot /host; then
  say "cannot mount the host's root over 9p"
  stop
fi
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev

# A fresh tmpfs over /host$1 that still shows the suite's own paths below it
# (a checkout may well live in /tmp).
scratch() {
  mkdir -p "/view$1"
  mount --bind "/host$1" "/view$1"
  mount -t tmpfs tmpfs "/host$1"
  for path in "$VM_REPO" "$VM_BUILD" "$VM_KERNEL" "$VM_RUN" ${VM_WINE_TEMPLATE:+"$VM_WINE_TEMPLATE"} \
    ${VM_WINE_LAYER:+"$VM_WINE_LAYER"} ${VM_WINE_UDEVADM:+"$(dirname "$VM_WINE_UDEVADM")"}; do
    case $path in
    "$1"/*)
      mkdir -p "/host$path"
      mount --bind "/view$path" "/host$path"
      ;;
    esac
  done
}
scratch /tmp
scratch /run
if ! mount -t 9p -o "$options" vmrun "/host$VM_RUN"; then
  say "cannot mount the run directory over 9p"
  stop
fi
mkdir -p /host/dev/shm /host/dev/pts
mount -t tmpfs tmpfs /host/dev/shm
mount -t devpts devpts /host/dev/pts

export VM_REPO VM_BUILD VM_KERNEL VM_RUN VM_FILTER VM_ARGS VM_FLAPS VM_HOOK
export VM_WINE VM_WINE_TESTS VM_WINE_TEMPLATE VM_WINE_LAYER VM_WINE_UDEVADM VM_WINE_FILTER VM_WINE_PORT_BASE VM_WINEDEBUG
chroot /host /bin/bash "$VM_REPO/tests/vm/guest.sh"
say "guest.sh ended with $?"
stop
