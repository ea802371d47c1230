#!/usr/bin/env bash
# The virtual-machine suite: boots Debian's own kernel in QEMU (software
# emulation) with a small busybox initramfs, mounts this machine's root
# read-only over 9p and runs the guest tests there, against USB gadgets on
# dummy_hcd served by tests/vm/vmdeviced. Exits non-zero on any failure,
# also when the guest cannot be booted at all.
#
# Environment:
#   QUENZEL_VM_BUILD  build directory (default: build); configured and the
#                     guest programs built there if needed
#   QUENZEL_VM_WORK   where the kernel, the initramfs and the run's logs go
#                     (default: tests/vm/work)
#   QUENZEL_VM_FILTER gtest filter for the guest tests (default: all)
#   QUENZEL_VM_ARGS   more gtest options for them (e.g. --gtest_repeat=20)
#   QUENZEL_VM_TIMEOUT seconds the guest may run (default 270)
#   QUENZEL_VM_FLAPS  how often the enumeration race lets the gadgets come
#                     and go (default 25)
#   QUENZEL_VM_GUEST_HOOK  a script of your own that the guest runs (bash, as
#                     root, in the chroot) once the gadgets are up and before
#                     the guest tests; its output goes to work/run/hook.log
#                     and a non-zero exit fails the run
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(realpath -m "${QUENZEL_VM_BUILD:-$repo/build}")
work=$(realpath -m "${QUENZEL_VM_WORK:-$here/work}")
filter=${QUENZEL_VM_FILTER:-*}
gtest_args=${QUENZEL_VM_ARGS:-}
timeout_seconds=${QUENZEL_VM_TIMEOUT:-270}
hook=${QUENZEL_VM_GUEST_HOOK:-}
started=$SECONDS

fail() {
  echo "vm: FAILED: $*" >&2
  exit 1
}
say() { echo "vm: $*"; }

for tool in qemu-system-x86_64 apt-get apt-cache dpkg-deb depmod modprobe cpio gzip srec_cat; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/deps.sh installs it)"
done
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'install ok installed' &&
  [ -x /bin/busybox ] || fail "the static busybox is missing (package busybox-static)"

# ---- the kernel: the package that linux-image-amd64 depends on now ----
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
  awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
[ -n "$package" ] ||
  fail "cannot resolve linux-image-amd64 to a kernel package (is the Debian archive reachable? try apt-get update)"
kernel=$work/$package
if [ ! -f "$kernel/ready" ]; then
  say "fetching $package"
  rm -rf "$work"/linux-image-*
  mkdir -p "$kernel"
  (cd "$kernel" && apt-get download -q "$package" 2>&1 | grep -v '^W: Download is performed unsandboxed') ||
    true
  deb=$(ls "$kernel"/*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "cannot download the kernel package $package: the guest cannot boot"
  dpkg-deb -x "$deb" "$kernel/root"
  rm -f "$deb"
  touch "$kernel/ready"
fi
release=$(ls "$kernel/root/lib/modules" | head -n 1)
vmlinuz=$kernel/root/boot/vmlinuz-$release
[ -f "$vmlinuz" ] || fail "the package $package holds no kernel image"
[ -f "$kernel/root/lib/modules/$release/modules.dep" ] || depmod -b "$kernel/root" "$release"

# ---- the programs that run in the guest ----
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  say "configuring $build"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target vmdeviced vm_tests -j "$(nproc)"

# ---- the run directory (the guest's writable share) ----
run=$work/run
rm -rf "$run"
mkdir -p "$run/reference"
for hex in "$repo"/tests/fixtures/hex/*.hex; do
  name=$(basename "$hex" .hex)
  # A flat image of the file, 0xFF where it has no data: the reference that
  # the flash written in the guest must equal.
  srec_cat "$hex" -Intel -crop 0 0x10100 -fill 0xFF 0 0x10100 -o "$run/reference/$name.bin" -Binary \
    2>>"$run/srec_cat.log" ||
    fail "srec_cat cannot read $hex"
done

# The hook goes into the run directory: the guest sees the host's /tmp and
# /run only where the suite's own paths lie.
if [ -n "$hook" ]; then
  [ -f "$hook" ] || fail "QUENZEL_VM_GUEST_HOOK: no such file: $hook"
  cp "$hook" "$run/guest-hook"
  say "the guest runs the hook $hook"
fi

# ---- the initramfs: busybox, the modules for 9p, the configuration ----
initramfs=$work/initramfs
rm -rf "$initramfs"
mkdir -p "$initramfs/bin" "$initramfs/modules"
cp /bin/busybox "$initramfs/bin/busybox"
cp "$here/init.sh" "$initramfs/init"
chmod 755 "$initramfs/init"
for module in virtio_pci 9pnet_virtio 9p; do
  modprobe -d "$kernel/root" -S "$release" --show-depends "$module"
done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }' | while read -r module; do
  cp "$module" "$initramfs/modules/"
  basename "$module" >>"$initramfs/modules/order"
done
[ -s "$initramfs/modules/order" ] || fail "the kernel package has no 9p modules"
cat >"$initramfs/vm.conf" <<CONF
VM_REPO='$repo'
VM_BUILD='$build'
VM_KERNEL='$kernel/root'
VM_RUN='$run'
VM_FILTER='$filter'
VM_ARGS='$gtest_args'
VM_FLAPS='${QUENZEL_VM_FLAPS:-}'
VM_HOOK='${hook:+$run/guest-hook}'
CONF
(cd "$initramfs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.cpio.gz"

# ---- boot ----
say "booting $release under QEMU (TCG)"
boot_started=$SECONDS
set +e
timeout "$timeout_seconds" qemu-system-x86_64 -accel tcg -m 2048 -smp 4 \
  -display none -monitor none -serial stdio -no-reboot \
  -kernel "$vmlinuz" -initrd "$work/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$run,mount_tag=vmrun,security_model=none,multidevs=remap" \
  </dev/null 2>&1 | tr -d '\r' | tee "$run/console.log"
qemu_status=${PIPESTATUS[0]}
set -e
say "guest ran $((SECONDS - boot_started)) s, the whole suite $((SECONDS - started)) s"

[ "$qemu_status" -ne 124 ] || fail "the guest did not finish within $timeout_seconds s (console: $run/console.log)"
[ "$qemu_status" -eq 0 ] || fail "QEMU exited with status $qemu_status (console: $run/console.log)"
[ -f "$run/status" ] ||
  fail "the guest did not run the tests: it left no status (console: $run/console.log)"
guest_status=$(sed -n 's/^exit=//p' "$run/status")
[ "$guest_status" = "0" ] ||
  fail "guest tests failed (exit ${guest_status:-?}); logs in $run (vm_tests.log, device0.log, dmesg.log)"
if [ -n "$hook" ]; then
  grep -q '^hook-exit=0$' "$run/hook.status" 2>/dev/null ||
    fail "the guest hook failed ($(cat "$run/hook.status" 2>/dev/null || echo 'no status')); output in $run/hook.log"
  say "the guest hook passed"
fi
[ -f "$run/vm_tests.log" ] || fail "the guest tests did not run"
for log in vm_tests.log vm_tests_race.log vm_tests_user.log; do
  [ -f "$run/$log" ] || continue
  grep -q '^\[  PASSED  \]' "$run/$log" || fail "the guest tests printed no result in $log"
  say "$log: $(grep '^\[  PASSED  \]' "$run/$log")"
done
