#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 system, as a user would:
# a minimal bookworm root made by mmdebstrap from the Debian archive, then
# `apt-get install --no-install-recommends ./quenzel_*.deb` inside it, which
# must pull every library the program needs. Then the installed program is
# started inside the root on this machine's X server (Xvfb) and must show its
# window. Needs root, mmdebstrap, Xvfb, xdotool and the Debian archive;
# takes about a minute.
#   tests/package/fresh-install.sh PACKAGE.deb [WORK_DIR]
set -euo pipefail

deb=$(readlink -f "$1")
work=${2:-$(dirname "$deb")/fresh-install}
[ "$(id -u)" -eq 0 ] || { echo "needs root (chroot)" >&2; exit 1; }
root=$work/root
mounted=()
xvfb=""
cleanup() {
  local m
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"

echo "== a fresh bookworm root"
mmdebstrap --variant=apt --mode=root --aptopt='APT::Install-Recommends "false"' \
  bookworm "$root" >"$work/mmdebstrap.log" 2>&1 || { tail -20 "$work/mmdebstrap.log" >&2; exit 1; }
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
chroot "$root" apt-get update -q >"$work/update.log" 2>&1
echo "== apt-get install ./$(basename "$deb")"
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  { tail -30 "$work/install.log" >&2; echo "FAIL: apt-get install" >&2; exit 1; }
grep -E 'newly installed' "$work/install.log"
for f in /usr/bin/quenzel /usr/lib/udev/rules.d/70-quenzel.rules /usr/share/applications/com.vadrell.Quenzel.desktop; do
  [ -e "$root$f" ] || { echo "FAIL: $f not installed" >&2; exit 1; }
done

echo "== the installed program on an X server"
Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(head -1 "$work/display")
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted=("$root/tmp/.X11-unix" "${mounted[@]}")
chroot "$root" env DISPLAY=":$display" XDG_RUNTIME_DIR=/tmp /usr/bin/quenzel >"$work/run.log" 2>&1 &
program=$!
win=""
for _ in $(seq 200); do
  win=$(DISPLAY=":$display" xdotool search --onlyvisible --name '^Vadrell - Quenzel$' 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.05
done
[ -n "$win" ] || { cat "$work/run.log" >&2; echo "FAIL: the installed program shows no window" >&2; exit 1; }
DISPLAY=":$display" import -window "$win" "$work/window.png" 2>/dev/null || true
DISPLAY=":$display" xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.3
DISPLAY=":$display" xdotool key Escape
rc=0
wait "$program" || rc=$?
[ $rc -eq 0 ] || { cat "$work/run.log" >&2; echo "FAIL: exit code $rc" >&2; exit 1; }
echo "ok: installed on a fresh bookworm root, window shown ($work/window.png), Esc ended it with 0"
cleanup
mounted=()
xvfb=""
rm -rf "$root"
