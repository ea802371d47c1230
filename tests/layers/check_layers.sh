#!/usr/bin/env bash
# The folders are the layers, and each may include only its own headers and
# those of the layers below it:
#   app -> firmware -> usb -> ui
# The simulated devices (sim) stand beside the platform backends of usb and
# may also use the devices' identities in firmware; the demo and the tests
# may use everything. Nothing but app, the demo and the tests includes app.
# Exits non-zero and names every include that breaks a rule.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../../src" && pwd)}

declare -A allowed=(
  [ui]="ui resource.h"
  [usb]="usb ui"
  [firmware]="firmware usb ui resource.h"
  [app]="app firmware usb ui resource.h dialog.h"
  [sim]="sim usb firmware"
)

status=0
checked=0
for layer in "${!allowed[@]}"; do
  [ -d "$src/$layer" ] || { echo "no folder $src/$layer"; status=1; continue; }
  while IFS= read -r line; do
    file=${line%%:*}
    header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${line#*:}")
    [ -n "$header" ] || continue
    checked=$((checked + 1))
    top=${header%%/*}
    ok=0
    for a in ${allowed[$layer]}; do
      [ "$top" = "$a" ] && ok=1
    done
    if [ "$ok" -eq 0 ]; then
      echo "${file#"$src"/}: $layer may not include \"$header\""
      status=1
    fi
  done < <(grep -rH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/$layer" || true)
done

# Every folder of src is a known layer, the demo or a platform of its own.
for dir in "$src"/*/; do
  name=$(basename "$dir")
  [ -n "${allowed[$name]+set}" ] || [ "$name" = demo ] || {
    echo "src/$name is no known layer"
    status=1
  }
done

# Qt is the window's alone: only its files include it, so that the command
# line and the layers below app build without it.
qt_files="ui/uiservices_qt.cpp app/mainwindow.cpp app/windowevents.cpp app/dialogtemplate.cpp app/main.cpp demo/demo.cpp"
while IFS= read -r line; do
  file=${line%%:*}
  file=${file#"$src"/}
  case " $qt_files " in
  *" $file "*) ;;
  *)
    echo "$file: only the window's files ($qt_files) may include Qt: ${line#*:}"
    status=1
    ;;
  esac
done < <(grep -rH '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$src" || true)

[ "$checked" -gt 0 ] || { echo "no includes found under $src"; exit 1; }
[ "$status" -eq 0 ] && echo "layers: $checked includes checked, all point down"
exit "$status"
