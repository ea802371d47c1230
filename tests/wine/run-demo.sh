#!/usr/bin/env bash
# The Windows demo under Wine on Xvfb, on Qt's windows platform, driven by the
# keyboard as tests/x11/demo.sh drives it on Linux: Select..., a path typed
# into the file dialog (Windows' own, as Wine draws it), SWITCH!, the progress
# bar moving, "Done!", Esc. Any step that does not happen fails the run.
#   tests/wine/run-demo.sh [BUILD_DIR]     (default: build-windows)
# BUILD_DIR is a cross build (scripts/test.sh makes it). The file comes from
# where a user keeps it, C:\users\alex\Downloads in this run's Wine prefix;
# screenshots and logs go to BUILD_DIR/wine-demo/, the path field's text in
# the PNG comment of those that show it (demo-switch.png is docs/windows.png).
# The helpers, shared with tests/x11, are in tests/x11/drive.sh; the drops
# come from the X suite's drag source, x11_xdnd_drop of the Linux build
# (QUENZEL_DROP_HELPER, default build/tests/x11/x11_xdnd_drop).
# Needs: xvfb xdotool xclip x11-utils imagemagick (scripts/deps.sh).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build-windows}" && pwd)
out=$build/wine-demo
rm -rf "$out"
mkdir -p "$out"

# shellcheck source=tests/x11/drive.sh
source "$source_dir/tests/x11/drive.sh"
wine_run=$source_dir/scripts/windows/wine-run.sh
demo=$build/src/demo/quenzel-demo.exe
units_helper=$build/tests/wine/wine_dialog_units.exe
hexfile=$source_dir/tests/fixtures/hex/table_m328.hex
user_hexfile='C:\users\alex\Downloads\gamepad-firmware.hex'
caption="Vadrell - Quenzel demo"  # the demo's own caption

drop_helper=${QUENZEL_DROP_HELPER:-$source_dir/build/tests/x11/x11_xdnd_drop}

for f in "$demo" "$units_helper" "$hexfile"; do [ -f "$f" ] || die "$f is missing"; done
[ -x "$drop_helper" ] || die "no drag source $drop_helper: build the Linux build's x11_xdnd_drop (cmake --build build --target x11_xdnd_drop)"

# Whatever fails, the demo's own output (Wine's and wine-run.sh's) is shown.
finish() {
  stop_all
  if [ "$failures" -ne 0 ]; then show_log "$out/demo.log" 30; fi
}
trap finish EXIT

# Xvfb, and no window manager: the prefix leaves windows to Wine
# (wine-run.sh), which draws their frames inside the program's X window.
start_xvfb "$out"
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_STYLE_OVERRIDE || true
echo "display $DISPLAY"
client_area() { # window -> "x y w h" of its client area, inside Wine's frame
  local x y w h border
  read -r x y w h < <(window_rect "$1")
  border=$(((w - window_w) / 2))
  echo "$((x + border)) $((y + h - window_h - border)) $window_w $window_h"
}
framed_area() { window_rect "$1"; }

# --- the template in pixels and the widths of the status texts, in the
# dialog font under Wine
load_layout bash "$wine_run" --platform windows "$units_helper" "Switching..." "Done!" "Failed!"
echo "dialog base units $base_x x $base_y: the client area is $window_w x $window_h pixels"

# ============================================================ the demo
echo "== the demo: Select..., a typed path, SWITCH! with Enter, progress to \"Done!\""
start_ms=$(date +%s%3N)
start_logged "$out/demo.log" bash "$wine_run" --platform windows --file "$hexfile" "$user_hexfile" "$demo"
# Wine's start (a copy of the prefix, its server, its services) comes first:
# on a busy machine that alone can take many seconds.
wait_program_window "$caption" 60
pass "the demo's window is up after $(($(date +%s%3N) - start_ms)) ms"
# No window manager gives the window the keyboard: a click on its title bar
# does, as Wine handles it.
read -r fx fy fw _ < <(window_rect "$win")
xdotool mousemove $((fx + fw / 2)) $((fy + 8)) click 1
sleep 0.3
shoot "$win" "$out/demo-start.png"
has_ink "$out/demo-start.png" list && pass "the demo lists its adapter" || fail "the demo's list is empty"

open_file_dialog || die "Tab x3, Space opened no file dialog"
pass "Tab x3, Space opens the file dialog"
sleep 0.5
grab "$(window_rect "$dialog")" "$out/file-dialog.png"
# The file name field has the focus, holding the demo's own file; the typed
# path replaces it (Wine's edit field selects all with End, Shift+Home).
key End shift+Home
xdotool type --delay 20 "$user_hexfile"
sleep 0.3
key Return
wait_gone "$dialog" && pass "Enter accepts the typed path" || die "the file dialog stays open"
sleep 0.3
shoot "$win" "$out/demo-chosen.png"
has_ink "$out/demo-chosen.png" path && pass "the path field is filled" || fail "the path field is empty"
shown=$(path_field_text "$win")
[ "$shown" = "$user_hexfile" ] && pass "the path field shows $shown" ||
  fail "the path field holds \"$shown\", typed \"$user_hexfile\""
# The click went into the path field; Tab from there goes on from Select...
# in the tab order, to SWITCH!.
key Tab
shoot "$win" "$out/demo-before.png"
[ "$(status_width "$out/demo-before.png")" = 0 ] && pass "no status before the switch" || fail "status shown before the switch"
xdotool key --clearmodifiers Return
watch_switch "$win"
# "Requesting HIDboot..." is not looked for: Wine copies a window's picture
# to the X server when the program next takes messages or paints again some
# 50 ms later, and the demo paints it right after the key press and then
# waits 1.5 s for its adapter without doing either. (The window tests check
# that the status field holds it whole.)
switch_verdicts "$win"
comment_shots "$shown" demo-switch demo-done-framed

# A file dragged from a Linux program onto the window: Wine takes the XDND
# drag for the window and hands it to the drop target that Qt registered
# (OLE), the file as a path on Wine's Z: drive.
echo "== files dropped on the window from another program (XDND, through Wine)"
drops=$out/drops
mkdir -p "$drops"
cp "$hexfile" "$drops/FIRMWARE.HEX"
echo "not a HEX file" >"$drops/notes.txt"
dos_path() { echo "Z:${1//\//\\}"; }
drop_on "$win" path -- "$drops/FIRMWARE.HEX"
shown=$(path_field_text "$win")
[ "$drop_rc" = 0 ] && [ "$shown" = "$(dos_path "$drops/FIRMWARE.HEX")" ] &&
  pass "a .HEX file dropped on the path field fills it with $shown ($drop_said)" ||
  fail "a .HEX file dropped on the path field: exit $drop_rc, \"$shown\" in the field ($drop_said)"
drop_on "$win" path --drop-anyway -- "$drops/notes.txt"
shown_after=$(path_field_text "$win")
case "$drop_said" in *"status refused"*) refused=1 ;; *) refused=0 ;; esac
[ "$drop_rc" != 0 ] && [ $refused = 1 ] && [ "$shown_after" = "$shown" ] &&
  pass "a text file is refused ($drop_said)" ||
  fail "a text file: exit $drop_rc, \"$shown_after\" in the field ($drop_said)"

key Escape
wait_exit "$pid"
[ "$rc" = 0 ] && pass "the demo ends on Esc with 0" || fail "demo exit code $rc"

echo "artifacts: $out"
if [ "$failures" -ne 0 ]; then
  echo "$failures Wine demo check(s) failed" >&2
  exit 1
fi
echo "Wine demo checks passed"
