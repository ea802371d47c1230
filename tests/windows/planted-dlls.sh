#!/usr/bin/env bash
# quenzel-cli.exe and quenzel.exe, each copied into a folder that also holds
# a planted cfgmgr32.dll and hid.dll (planted_dll.c), under Wine told to
# prefer such DLLs to its own (as Windows prefers the program's folder): the
# programs list devices (the command line) or show their window and scan
# (the window, ended after a while), and neither planted DLL is loaded. The
# suite's cfgmgr32.dll comes from System32, where the programs load it from.
#
# Usage: planted-dlls.sh WINE-RUN QUENZEL-CLI.EXE QUENZEL.EXE PLANTED-DLL SYSTEM-CFGMGR32
set -euo pipefail
wine_run=$1 cli=$2 window=$3 planted=$4 system_cfgmgr32=$5

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$cli" "$window" "$folder/"
cp "$planted" "$folder/cfgmgr32.dll"
cp "$planted" "$folder/hid.dll"
# The copy of the suite's DLL is a plain file elsewhere, not beside them.
export QUENZEL_WINE_SYSTEM_DLLS=$system_cfgmgr32
export QUENZEL_WINE_OVERRIDES="hid=n,b"

status=0
planted_loaded() { # program
  local mark
  for mark in "$folder"/*.loaded; do
    [ -e "$mark" ] || continue
    echo "FAIL: $1 loaded the planted $(basename "${mark%.loaded}") beside it"
    status=1
    rm -f "$mark"
  done
}

out=$("$wine_run" "$folder/$(basename "$cli")" list 2>&1) || true
printf '%s\n' "$out"
if ! grep -q "no device attached" <<<"$out"; then
  echo "FAIL: quenzel-cli list did not list (no \"no device attached\")"
  status=1
fi
planted_loaded quenzel-cli.exe

# The window scans as it opens; it runs until ended.
timeout -s TERM 12 "$wine_run" "$folder/$(basename "$window")" >/dev/null 2>&1 || true
planted_loaded quenzel.exe

[ "$status" -eq 0 ] && echo "neither program loaded a planted DLL"
exit "$status"
