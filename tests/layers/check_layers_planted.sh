#!/usr/bin/env bash
# The layers check catches what it is there for: in a copy of src/, one bad
# include at a time is planted and check_layers.sh must fail and name it;
# the untouched copy passes.
#   check_layers_planted.sh SRC_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
check=$(dirname "$0")/check_layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cp -r "$src" "$work/clean"
bash "$check" "$work/clean" >/dev/null || fail "the untouched tree fails the check"

# file that gets the include | the include | why it is wrong
cases=(
  'window/mainwindow.cpp|cli/cli.h|the window includes the command line'
  'cli/cli.cpp|window/mainwindow.h|the command line includes the window'
  'cli/uiservices_term.cpp|window/uiqt.h|the terminal includes the window'"'"'s builder'
  'switch/switch.cpp|window/mainwindow.h|the switch includes a front end'
  'switch/scan.cpp|cli/uiterminal.h|the switch includes a front end'
  'firmware/upload.cpp|switch/switch.h|the firmware includes the switch'
  'usb/usbcalls.cpp|cli/console.h|the HID layer includes a front end'
  'ui/uitext.cpp|window/uiqt.h|the ground floor includes a front end'
  'sim/simhid.cpp|switch/globals.h|the simulated bus includes the switch'
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r file header why <<<"$c"
  n=$((n + 1))
  tree=$work/case$n
  cp -r "$src" "$tree"
  [ -f "$tree/$file" ] || { fail "$why: no file $file"; continue; }
  printf '#include "%s"\n' "$header" >>"$tree/$file"
  if out=$(bash "$check" "$tree" 2>&1); then
    fail "$why ($file includes $header): the check passes"
  elif ! grep -qF "$file: " <<<"$out" || ! grep -qF "\"$header\"" <<<"$out"; then
    fail "$why: the check fails without naming $file and $header: $out"
  else
    echo "ok: $why: $(grep -F "$file: " <<<"$out")"
  fi
done

# Qt outside the window's files.
tree=$work/qt
cp -r "$src" "$tree"
printf '#include <QString>\n' >>"$tree/cli/cli.cpp"
if bash "$check" "$tree" >/dev/null 2>&1; then
  fail "the command line includes Qt: the check passes"
else
  echo "ok: the command line includes Qt: the check fails"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "layers check: every planted include caught"
