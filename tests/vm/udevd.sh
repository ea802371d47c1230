# Sourced by the guest's scripts that need systemd-udevd's broadcasts
# (guest-live.sh, wine/guest-wine.sh): Debian's udevd, unpacked on the host
# by run.sh ($VM_WINE_UDEVADM), started in the guest and waited for.
# Needs say(); sets udevd_pid.

# Starts udevd with its errors in LOG and waits up to 10 s for its control
# socket. Returns non-zero, after showing LOG, when it did not come up.
start_udevd() {
  local log=$1
  mkdir -p /run/udev
  (exec -a systemd-udevd "$VM_WINE_UDEVADM" --resolve-names=never) 2>"$log" &
  udevd_pid=$!
  for _ in $(seq 200); do
    [ -S /run/udev/control ] && return 0
    sleep 0.05
  done
  say "systemd-udevd did not start:"
  cat "$log"
  return 1
}
