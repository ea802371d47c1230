#!/usr/bin/env bash
# The folders are the layers, and each may include only its own headers and
# those of the layers below it:
#   window, cli (the two front ends) -> switch -> firmware -> usb -> ui
# The front ends stand side by side: neither includes the other, and nothing
# below them includes either. The simulated devices (sim) stand beside the
# platform backends of usb and may also use the devices' identities in
# firmware; the demo and the tests may use everything. The window's
# control ids (resources/resource.h) are the window's alone: the status line
# and the progress bar that every front end has are ui/uicontrols.h's.
# Exits non-zero and names every include that breaks a rule.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../../src" && pwd)}

declare -A allowed=(
  [ui]="ui"
  [usb]="usb ui"
  [firmware]="firmware usb ui"
  [switch]="switch firmware usb ui"
  [window]="window switch firmware usb ui resource.h dialog.h"
  [cli]="cli switch firmware usb ui"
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
      why=""
      case "$layer:$top" in
      window:cli | cli:window) why=" (the front ends do not include each other)" ;;
      *:window | *:cli) why=" (nothing below a front end includes it)" ;;
      *:resource.h) why=" (the window's controls are the window's: ui/uicontrols.h names the status line and the progress bar)" ;;
      esac
      echo "${file#"$src"/}: $layer may not include \"$header\"$why"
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
# line and the layers below the front ends build without it.
qt_files="window/uiservices_qt.cpp window/mainwindow.cpp window/windowevents.cpp window/dialogtemplate.cpp window/main.cpp demo/demo.cpp"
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
