#!/usr/bin/env bash
# Holds every file that lists the devices' IDs against the device table as
# the program compiles it (print_devices):
#  - the udev rule the build writes: each ID once for the local seat
#    (uaccess) and once, commented out, for the plugdev group, lower-case
#    hex, the bootloader's under "# HID bootloader";
#  - the AppStream metainfo the build writes: one modalias per ID;
#  - the postinst and postrm: the IDs they re-trigger;
#  - the README, the manual pages and quenzel-cli --help: every ID they name
#    is in the table, the one they call the bootloader's is the bootloader's,
#    and the README's count of IDs is the table's;
#  - the bash completion: the one ID it offers, the bootloader's (what
#    --id takes for a device waiting in the bootloader).
#   check_devices.sh SOURCE_DIR BUILD_DIR PRINT_DEVICES QUENZEL_CLI
set -euo pipefail

source_dir=$1
build=$2
table=$("$3")
cli=$4

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# A list of IDs, one "vvvv:pppp" per line, lower case, sorted.
ids() { tr 'A-F' 'a-f' | sort; }
table_ids=$(awk '{print $2}' <<<"$table" | ids)
boot_ids=$(awk '$1 == "bootloader" {print $2}' <<<"$table")
count=$(wc -l <<<"$table_ids")
[ "$count" -gt 0 ] && [ "$(wc -l <<<"$boot_ids")" -eq 1 ] && [ -n "$boot_ids" ] &&
  pass "the table: $count IDs, the bootloader's $boot_ids" || fail "the table is not read: $table"
# Says whether list $2 is the table's IDs, for what $1 names.
same() {
  if [ "$2" = "$table_ids" ]; then
    pass "$1: the table's IDs"
  else
    fail "$1 lists"$'\n'"$2"$'\n'"the table has"$'\n'"$table_ids"
  fi
}

# --- the udev rule
rule=$build/packaging/udev/70-quenzel.rules
pair='ATTRS{idVendor}=="\([0-9a-f]\{4\}\)", ATTRS{idProduct}=="\([0-9a-f]\{4\}\)"'
same "udev rule, local seat" \
  "$(sed -n "s/^KERNEL==\"hidraw\*\", $pair, TAG+=\"uaccess\"\$/\1:\2/p" "$rule" | ids)"
same "udev rule, plugdev group (commented out)" \
  "$(sed -n "s/^# KERNEL==\"hidraw\*\", $pair, GROUP=\"plugdev\", MODE=\"0660\"\$/\1:\2/p" "$rule" | ids)"
# Every line naming an ID is one of those two forms.
stray=$(grep 'idVendor\|idProduct' "$rule" |
  grep -v "^\(# \)\?KERNEL==\"hidraw\*\", $pair, \(TAG+=\"uaccess\"\|GROUP=\"plugdev\", MODE=\"0660\"\)\$" || true)
[ -z "$stray" ] && pass "udev rule: no other ID lines" || fail "udev rule: lines of another form: $stray"
under=$(sed -n '/^# HID bootloader$/{n;p;}' "$rule" | sed -n "s/.*$pair.*/\1:\2/p")
[ "$under" = "$boot_ids" ] && pass "udev rule: the bootloader's line is $boot_ids" ||
  fail "udev rule: under \"# HID bootloader\" is \"$under\", not $boot_ids"

# --- the AppStream metainfo
metainfo=$build/packaging/com.vadrell.Quenzel.metainfo.xml
same "metainfo modaliases" \
  "$(sed -n 's|^ *<modalias>usb:v\([0-9A-F]\{4\}\)p\([0-9A-F]\{4\}\)d\*</modalias>$|\1:\2|p' "$metainfo" | ids)"
[ "$(grep -c '<modalias>' "$metainfo")" -eq "$count" ] && pass "metainfo: $count modaliases" ||
  fail "metainfo: $(grep -c '<modalias>' "$metainfo") modaliases, one per ID ($count) expected"

# --- the maintainer scripts
for script in postinst postrm; do
  same "$script" "$(sed -n 's/^quenzel_ids="\(.*\)"$/\1/p' "$build/packaging/debian/$script" | tr ' ' '\n' | grep . | ids)"
done

# --- what the user reads: README, manual pages, quenzel-cli --help
# Roff's \- is a hyphen; lines are joined so that a phrase may wrap.
text() { sed 's/\\-/-/g' "$@" | tr '\n' ' '; }
check_text() {
  local what=$1 body=$2 named unknown boot
  named=$(grep -o '\b[0-9A-Fa-f]\{4\}:[0-9A-Fa-f]\{4\}\b' <<<"$body" | ids | uniq || true)
  unknown=$(comm -23 <(echo "$named") <(echo "$table_ids") | grep . || true)
  [ -z "$unknown" ] && pass "$what names only the table's IDs" || fail "$what names IDs not in the table: $unknown"
  boot=$(grep -o "bootloader's IDs[^:]\{0,12\}[0-9A-Fa-f]\{4\}:[0-9A-Fa-f]\{4\}" <<<"$body" |
    grep -o '[0-9A-Fa-f]\{4\}:[0-9A-Fa-f]\{4\}$' | ids | uniq || true)
  if [ -n "$boot" ]; then
    [ "$boot" = "$boot_ids" ] && pass "$what: the bootloader's IDs are $boot_ids" ||
      fail "$what calls $boot the bootloader's IDs, the table $boot_ids"
  fi
}
check_text README.md "$(text "$source_dir/README.md")"
for page in "$source_dir"/packaging/*.1; do
  check_text "$(basename "$page")" "$(text "$page")"
done
check_text "quenzel-cli --help" "$("$cli" --help 2>&1 | tr '\n' ' ')"

offered=$(grep -o '\b[0-9A-Fa-f]\{4\}:[0-9A-Fa-f]\{4\}\b' "$source_dir/packaging/quenzel-cli.bash-completion" | ids | uniq)
[ "$offered" = "$(ids <<<"$boot_ids")" ] && pass "bash completion: offers the bootloader's $boot_ids" ||
  fail "bash completion offers \"$offered\", the bootloader's IDs are $boot_ids"
words=(zero one two three four five six seven eight nine ten eleven twelve)
said=$(text "$source_dir/README.md" | grep -o 'the [a-z]* device IDs Quenzel speaks to' || true)
[ "$said" = "the ${words[$count]:-$count} device IDs Quenzel speaks to" ] &&
  pass "README: \"$said\"" || fail "README says \"$said\", the table has $count IDs"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all device lists agree with the table"
