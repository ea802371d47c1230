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
#   QUENZEL_VM_TIMEOUT seconds the guest may run (default 1800: a machine
#                     of two cores emulates the guest far slower than ours)
#   QUENZEL_VM_FLAPS  how often the enumeration race lets the gadgets come
#                     and go (default 25)
#   QUENZEL_VM_WINE  the Windows tests under Wine in the guest (tests/vm/wine):
#                     auto (default) runs them when the Windows toolchain and
#                     its cache are there and says why not otherwise; 1
#                     requires them; 0 leaves them out
#   QUENZEL_VM_WINE_FILTER  gtest filter for them (default: all)
#   QUENZEL_VM_WINEDEBUG    WINEDEBUG for them (default -all), e.g. +hid,+plugplay
#   QUENZEL_WINDOWS_CACHE   the Windows toolchain's cache (scripts/windows/toolchain.sh)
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
timeout_seconds=${QUENZEL_VM_TIMEOUT:-1800}
hook=${QUENZEL_VM_GUEST_HOOK:-}
started=$SECONDS

fail() {
  echo "vm: FAILED: $*" >&2
  exit 1
}
say() { echo "vm: $*"; }
# The end of each of the logs that is there and not empty, so that a failure
# shows why and not only where to look.
show_tails() { # lines log...
  local lines=$1 log
  shift
  for log in "$@"; do
    [ -s "$log" ] || continue
    echo "vm: --- the last $lines lines of $log:" >&2
    tail -n "$lines" "$log" >&2
  done
}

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
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
    { show_tails 40 "$work/configure.log"; fail "cannot configure $build (log: $work/configure.log)"; }
fi
cmake --build "$build" --target vmdeviced vm_tests -j "$(nproc)"

# ---- the Windows tests under Wine, when the Windows toolchain is there ----
wine_mode=${QUENZEL_VM_WINE:-auto}
wine_cache=${QUENZEL_WINDOWS_CACHE:-$HOME/.cache/quenzel-windows}
wine_run=$repo/scripts/windows/wine-run.sh
toolchain_file=$repo/cmake/mingw-w64-x86_64.cmake
wine_skip=
case $wine_mode in
0 | no | off) wine_skip="QUENZEL_VM_WINE=$wine_mode" ;;
1 | yes | on | auto) ;;
*) fail "QUENZEL_VM_WINE is auto, 1 or 0, not $wine_mode" ;;
esac
if [ -z "$wine_skip" ]; then
  if [ ! -f "$toolchain_file" ] || [ ! -f "$wine_run" ]; then
    wine_skip="this checkout has no Windows cross toolchain (cmake/mingw-w64-x86_64.cmake, scripts/windows/)"
  elif [ ! -f "$wine_cache/prefixes.cmake" ]; then
    wine_skip="no Windows toolchain cache in $wine_cache (bash scripts/windows/toolchain.sh builds it)"
  elif [ ! -x /usr/lib/wine/wine64 ] || ! command -v wineserver >/dev/null; then
    wine_skip="Wine is not installed (bash scripts/windows/toolchain.sh installs it)"
  fi
fi
wine_tests=
wine_template=
wine_layer=
wine_udevadm=
if [ -n "$wine_skip" ]; then
  case $wine_mode in
  1 | yes | on) fail "QUENZEL_VM_WINE=$wine_mode, but $wine_skip" ;;
  esac
  say "the Windows tests under Wine are left out: $wine_skip"
else
  wine_tests=$build/vm-wine
  if [ ! -f "$wine_tests/build.ninja" ]; then
    say "configuring $wine_tests (Windows cross build)"
    QUENZEL_WINDOWS_CACHE=$wine_cache cmake -S "$here/wine" -B "$wine_tests" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" >"$work/wine-configure.log" 2>&1 ||
      { show_tails 40 "$work/wine-configure.log"; fail "cannot configure the Windows tests (log: $work/wine-configure.log)"; }
  fi
  cmake --build "$wine_tests" -j "$(nproc)" || fail "cannot build the Windows tests in $wine_tests"

  # The toolchain's Wine prefix, made once on the host; the guest lays an
  # overlay over it.
  QUENZEL_WINDOWS_CACHE=$wine_cache bash "$wine_run" --prepare || fail "cannot make the Wine prefix"
  wine_template=$(QUENZEL_WINDOWS_CACHE=$wine_cache bash "$wine_run" --print-prefix)
  [ -f "$wine_template/system.reg" ] || fail "the Wine prefix $wine_template has no system.reg"

  # The overlay's top layer: the prefix's system.reg with winebus.sys's SDL
  # bus switched off. Wine 8.0's winebus starts its udev (hidraw) bus only
  # when the SDL one is off or fails to start (main.c, fdo_pnp_dispatch), and
  # the SDL bus counts as started even without libSDL2 (bus_main_thread_start
  # does not return the bus's own status): with the default, no hidraw
  # device is ever seen.
  wine_layer=$work/wine-layer
  rm -rf "$wine_layer"
  mkdir -p "$wine_layer"
  awk '{ print } /^\[System\\\\CurrentControlSet\\\\Services\\\\winebus\]/ { print "\"Enable SDL\"=dword:00000000"; n++ }
       END { exit n == 1 ? 0 : 1 }' "$wine_template/system.reg" >"$wine_layer/system.reg" ||
    fail "the Wine prefix $wine_template has no winebus service key to set"

  say "the Windows tests under Wine run too (QUENZEL_VM_WINE=0 leaves them out)"
fi

# systemd-udevd for the guest, from Debian's udev package (unpacked here,
# not installed): winebus.sys hears of hotplugged hidraw nodes only from it,
# and the window's list follows the devices only through it (the live list's
# tests, guest-live.sh). It keeps the Wine tests' name, VM_WINE_UDEVADM.
udev_version=$(apt-cache show --no-all-versions udev 2>/dev/null | awk '/^Version:/ { print $2; exit }')
[ -n "$udev_version" ] || fail "cannot find Debian's udev package (apt-get update?)"
udev=$work/udev-$udev_version
if [ ! -f "$udev/ready" ]; then
  say "fetching udev $udev_version"
  rm -rf "$work"/udev-*
  mkdir -p "$udev"
  (cd "$udev" && apt-get download -q udev 2>&1 | grep -v '^W: Download is performed unsandboxed') || true
  deb=$(find "$udev" -maxdepth 1 -name '*.deb' | head -n 1)
  [ -n "$deb" ] || fail "cannot download the udev package"
  dpkg-deb -x "$deb" "$udev/root"
  rm -f "$deb"
  touch "$udev/ready"
fi
wine_udevadm=$udev/root/bin/udevadm
[ -x "$wine_udevadm" ] || fail "the udev package holds no udevadm"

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
    { show_tails 10 "$run/srec_cat.log"; fail "srec_cat cannot read $hex"; }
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
VM_WINE='$([ -n "$wine_tests" ] && echo 1 || echo 0)'
VM_WINE_TESTS='$wine_tests'
VM_WINE_TEMPLATE='$wine_template'
VM_WINE_LAYER='$wine_layer'
VM_WINE_UDEVADM='$wine_udevadm'
VM_WINE_FILTER='${QUENZEL_VM_WINE_FILTER:-*}'
VM_WINE_PORT_BASE='47100'
VM_WINEDEBUG='${QUENZEL_VM_WINEDEBUG:-}'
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

# What the guest's programs left beside the test logs (the device daemons,
# the kernel, Wine's start), shown when the guest run failed.
guest_logs=("$run"/vmdeviced*.err "$run"/device*.log "$run/dmesg.log" "$run/udevd-live.log" "$run/udevd.log"
  "$run/wineserver.log" "$run/wineboot.log")
[ "$qemu_status" -ne 124 ] || { show_tails 30 "$run/console.log" "${guest_logs[@]}"
  fail "the guest did not finish within $timeout_seconds s (console: $run/console.log)"; }
[ "$qemu_status" -eq 0 ] || { show_tails 30 "$run/console.log"
  fail "QEMU exited with status $qemu_status (console: $run/console.log)"; }
[ -f "$run/status" ] || { show_tails 30 "$run/console.log"
  fail "the guest did not run the tests: it left no status (console: $run/console.log)"; }
guest_status=$(sed -n 's/^exit=//p' "$run/status")
if [ "$guest_status" != "0" ]; then
  # The first failed tests of each log, each with the end of what it
  # printed, then the end of the other logs.
  for log in "$run"/vm_tests*.log "$run/vm_wine_tests.log"; do
    [ -f "$log" ] || continue
    grep -q '^\[  FAILED  \]' "$log" || continue
    echo "vm: --- failures in $log:" >&2
    awk '/^\[ RUN      \]/ { n = 0; delete buf } { buf[n++] = $0 }
         /^\[  FAILED  \] .* \([0-9]+ ms\)$/ && ++failed <= 3 {
           for (i = (n > 25 ? n - 25 : 0); i < n; i++) print buf[i] }
         END { if (failed > 3) print "(and " failed - 3 " more failed tests)" }' "$log" >&2
  done
  show_tails 20 "${guest_logs[@]}"
  fail "guest tests failed (exit ${guest_status:-?}); logs in $run (vm_tests.log${wine_tests:+, vm_wine_tests.log}, device0.log, dmesg.log)"
fi
if [ -n "$hook" ]; then
  grep -q '^hook-exit=0$' "$run/hook.status" 2>/dev/null || { show_tails 30 "$run/hook.log"
    fail "the guest hook failed ($(cat "$run/hook.status" 2>/dev/null || echo 'no status')); output in $run/hook.log"; }
  say "the guest hook passed"
fi
[ -f "$run/vm_tests.log" ] || fail "the guest tests did not run"
if [ -n "$wine_tests" ]; then
  [ -f "$run/vm_wine_tests.log" ] || fail "the Windows tests under Wine did not run"
  grep -q '^\[  PASSED  \]' "$run/vm_wine_tests.log" || { show_tails 30 "$run/vm_wine_tests.log" "${guest_logs[@]}"
    fail "the Windows tests under Wine printed no result (vm_wine_tests.log)"; }
fi
for log in vm_tests.log vm_tests_race.log vm_tests_user.log vm_tests_live.log vm_wine_tests.log; do
  [ -f "$run/$log" ] || continue
  grep -q '^\[  PASSED  \]' "$run/$log" || { show_tails 30 "$run/$log"; fail "the guest tests printed no result in $log"; }
  say "$log: $(grep '^\[  PASSED  \]' "$run/$log")"
done
