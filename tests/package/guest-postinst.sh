#!/bin/bash
# Runs in the VM suite's guest as its hook (QUENZEL_VM_GUEST_HOOK; started by
# tests/package/vm-postinst.sh): the package's own postinst and postrm,
# taken from the .deb, on the guest kernel's real USB and HID stack with
# Debian's systemd-udevd. A test rule (the package's rule, with a mode that
# the guest can see in place of the seat's access list, and the same mode
# for a device that is not ours) is put in place while an adapter and a
# foreign device are attached; running the postinst changes the adapter's
# node at once, without replugging, and leaves the foreign one alone; the
# postrm, with the rule gone, has udev apply the rules anew to it. Where udev
# does not run, or udevadm is missing, the scripts do nothing and succeed.
# Exits non-zero on any failure.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
# The guest runs everything chrooted into the host's root, and udevadm ignores
# its requests in a chroot unless told that this one is the system.
export SYSTEMD_IGNORE_CHROOT=1
say() { echo "postinst-test: $*"; }
failures=0
pass() { say "ok: $*"; }
fail() { say "FAIL: $*"; failures=$((failures + 1)); }
control=$VM_BUILD/package-vm/control
rule=$VM_BUILD/package-vm/root/usr/lib/udev/rules.d/70-quenzel.rules
for f in "$control/postinst" "$control/postrm" "$rule"; do
  [ -f "$f" ] || { say "FAIL: no $f (tests/package/vm-postinst.sh unpacks the .deb)"; exit 1; }
done
udevadm_dir=$(dirname "$VM_WINE_UDEVADM")
udevd_pid=
finish() {
  if [ -n "$udevd_pid" ]; then
    kill "$udevd_pid" 2>/dev/null
    wait "$udevd_pid" 2>/dev/null
  fi
  rm -rf /run/udev
}
trap finish EXIT
# shellcheck source=tests/vm/udevd.sh
. "$VM_REPO/tests/vm/udevd.sh"

# One command to a gadget's daemon (tests/vm/vmdeviced.cpp); prints its answer.
device() { # n command
  /usr/bin/python3 - "$QUENZEL_VM_STATE/dev$1.sock" "$2" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode() + b"\n")
answer = b""
while not answer.endswith(b"\n"):
    chunk = s.recv(1)
    if not chunk:
        break
    answer += chunk
print(answer.decode().strip())
PY
}
# The hidraw node whose HID device has vendor:product ID (upper case,
# "16C0:27DC"), waited for up to 30 s; empty when none came.
node_of() { # id
  local _ uevent
  for _ in $(seq 600); do
    for uevent in /sys/class/hidraw/hidraw*/device/uevent; do
      [ -r "$uevent" ] || continue
      if grep -qx "HID_ID=0003:0000${1%:*}:0000${1#*:}" "$uevent"; then
        echo "/dev/$(basename "$(dirname "$(dirname "$uevent")")")"
        return 0
      fi
    done
    sleep 0.05
  done
}
mode_of() { stat -c %a "$1" 2>/dev/null || echo none; }
# Whether udev's record of the node carries the test rule's mark.
marked() { "$VM_WINE_UDEVADM" info --query=property --name="$1" 2>/dev/null | grep -qx 'QUENZEL_RULE=applied'; }
# A stand-in udevadm that only notes that it was called.
fake=/tmp/postinst-fake
mkdir -p "$fake"
printf '#!/bin/sh\necho "$@" >>%s/calls\n' "$fake" >"$fake/udevadm"
chmod 755 "$fake/udevadm"

answer=$(device 0 "adapter")
[[ $answer == ok* ]] || { say "FAIL: the adapter gadget: $answer"; exit 1; }
answer=$(device 1 "plain;vid=0x1234;pid=0x5678;manufacturer=Other;product=Pad")
[[ $answer == ok* ]] || { say "FAIL: the foreign gadget: $answer"; exit 1; }
ours=$(node_of 16C0:27DC)
foreign=$(node_of 1234:5678)
[ -n "$ours" ] && [ -n "$foreign" ] || { say "FAIL: no hidraw nodes (ours \"$ours\", foreign \"$foreign\"): $(cat /sys/class/hidraw/*/device/uevent 2>/dev/null | grep HID_ID | tr "\n" " ")"; exit 1; }
say "the adapter is $ours, the foreign device $foreign"

# --- where udev does not run: nothing is called, and the scripts succeed
[ ! -e /run/udev ] || { say "FAIL: /run/udev is there before udevd starts"; exit 1; }
rm -f "$fake/calls"
for script in postinst postrm; do
  argument=configure
  [ $script = postrm ] && argument=remove
  if PATH="$fake:$PATH" sh "$control/$script" "$argument" && [ ! -e "$fake/calls" ]; then
    pass "$script $argument without /run/udev: exit 0, udevadm not called"
  else
    fail "$script $argument without /run/udev: udevadm called with: $(cat "$fake/calls" 2>/dev/null)"
  fi
done

start_udevd "$VM_RUN/udevd-postinst.log" || exit 1
"$VM_WINE_UDEVADM" settle --timeout=10
before_ours=$(mode_of "$ours")
before_foreign=$(mode_of "$foreign")
[ "$before_ours" = 600 ] && [ "$before_foreign" = 600 ] && pass "without the rule both nodes are root's alone (600)" ||
  fail "without the rule: $ours $before_ours, $foreign $before_foreign"

# --- udev runs, udevadm is not on the PATH: nothing, and success
if PATH=/nonexistent /bin/sh "$control/postinst" configure; then
  pass "postinst without udevadm: exit 0"
else
  fail "postinst without udevadm failed"
fi

# --- the test rule: the package's rule, MODE in place of the seat's ACL
mkdir -p /run/udev/rules.d
{
  grep '^KERNEL==' "$rule" | sed 's/TAG+="uaccess"/MODE="0666", ENV{QUENZEL_RULE}="applied"/'
  echo 'KERNEL=="hidraw*", ATTRS{idVendor}=="1234", ATTRS{idProduct}=="5678", MODE="0666"'
} >/run/udev/rules.d/70-quenzel.rules
sleep 1
[ "$(mode_of "$ours")" = 600 ] && pass "the rule alone changes nothing until udev is told" ||
  fail "the rule alone changed $ours to $(mode_of "$ours")"

started=$(date +%s%3N)
if PATH="$udevadm_dir:$PATH" sh "$control/postinst" configure; then
  pass "postinst configure: exit 0"
else
  fail "postinst configure failed"
fi
"$VM_WINE_UDEVADM" settle --timeout=10
after_ours=$(mode_of "$ours")
[ "$after_ours" = 666 ] && pass "postinst: the attached adapter's $ours is 666 after $(($(date +%s%3N) - started)) ms, not replugged" ||
  fail "postinst: the adapter's $ours is $after_ours"
marked "$ours" && pass "udev's record of $ours carries the rule's mark" || fail "no mark of the rule on $ours"
[ "$(mode_of "$foreign")" = 600 ] && pass "postinst leaves the foreign $foreign alone (600)" ||
  fail "postinst re-triggered the foreign $foreign: $(mode_of "$foreign")"
[ "$(node_of 16C0:27DC)" = "$ours" ] && pass "the adapter kept its node (no replug)" || fail "the adapter's node changed"

# --- removal: the rule goes, the postrm runs
rm -f /run/udev/rules.d/70-quenzel.rules
if PATH="$udevadm_dir:$PATH" sh "$control/postrm" remove; then
  pass "postrm remove: exit 0"
else
  fail "postrm remove failed"
fi
"$VM_WINE_UDEVADM" settle --timeout=10
# udev applies the rules anew, and the node's record no longer carries the
# removed rule's mark; a mode (or the seat's access list) once given stays
# on the node until the adapter is unplugged: udev sets no mode for a node
# that no rule names.
! marked "$ours" && pass "postrm: udev applied the rules without the removed one to $ours (mode now $(mode_of "$ours"))" ||
  fail "postrm: $ours still carries the removed rule's mark"

device 0 off >/dev/null
device 1 off >/dev/null
[ "$failures" = 0 ] && { say "all passed"; exit 0; }
say "$failures failed"
exit 1
