#!/usr/bin/env bash
# The Windows demo under Wine on Xvfb, on Qt's windows platform, driven by the
# keyboard as tests/x11/run.sh drives it on Linux: Select..., a path typed
# into the file dialog (Windows' own, as Wine draws it), SWITCH!, the progress
# bar moving, "Done!", Esc. Any step that does not happen fails the run.
#   tests/wine/run-demo.sh [BUILD_DIR]     (default: build-windows)
# BUILD_DIR is a cross build (scripts/test.sh makes it). The file comes from
# where a user keeps it, C:\users\alex\Downloads in this run's Wine prefix;
# screenshots go to BUILD_DIR/wine-demo/, the path field's text in the PNG
# comment of those that show it (demo-switch.png is docs/windows.png).
# Needs: xvfb xdotool xclip x11-utils imagemagick (scripts/deps.sh).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build-windows}" && pwd)
out=$build/wine-demo
rm -rf "$out"
mkdir -p "$out"

# shellcheck source=tests/x11/screen.sh
source "$source_dir/tests/x11/screen.sh"
wine_run=$source_dir/scripts/windows/wine-run.sh
demo=$build/src/demo/quenzel-demo.exe
units_helper=$build/tests/wine/wine_dialog_units.exe
hexfile=$source_dir/tests/fixtures/hex/table_m328.hex
user_hexfile='C:\users\alex\Downloads\gamepad-firmware.hex'
caption="Vadrell - Quenzel"

for f in "$demo" "$units_helper" "$hexfile"; do [ -f "$f" ] || die "$f is missing"; done

trap screen_stop_all EXIT

# Xvfb, and no window manager: the prefix leaves windows to Wine
# (wine-run.sh), which draws their frames.
start_xvfb "$out"
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_STYLE_OVERRIDE || true
echo "display $DISPLAY"

# --- the template in pixels and the widths of the status texts, in the
# dialog font under Wine
statuses=("Requesting HIDboot..." "Switching..." "Done!" "Failed!")
read -r base_x base_y window_w window_h < <(bash "$wine_run" --platform windows "$units_helper" | tr -d '\r')
mapfile -t widths < <(bash "$wine_run" --platform windows "$units_helper" "${statuses[@]}" | tr -d '\r')
[ ${#widths[@]} -eq ${#statuses[@]} ] || die "the units helper gave ${#widths[@]} widths"
declare -A text_width
for i in "${!statuses[@]}"; do text_width[${statuses[$i]}]=${widths[$i]}; done
echo "dialog base units $base_x x $base_y: the client area is $window_w x $window_h pixels"
declare -A units=([path]="60 81 245 12" [progress]="17 135 290 11" [status]="19 125 72 9" [list]="60 27 245 35")
rect() { # control -> "x y w h" in client pixels
  local x y w h
  read -r x y w h <<<"${units[$1]}"
  echo "$(dux "$x") $(duy "$y") $(dux "$w") $(duy "$h")"
}

# --- X helpers (as in tests/x11/run.sh)
wait_window() { # name [seconds] -> id of a visible window named exactly so, within 10 s
  local id
  for _ in $(seq $((${2:-10} * 20))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  return 1
}
# Wine's file dialog has no title; every window of the program has its
# executable's name as class.
visible_windows() { xdotool search --onlyvisible --classname . 2>/dev/null || true; }
wait_other_window() { # id -> id of another visible window, within 10 s
  local id
  for _ in $(seq 200); do
    for id in $(visible_windows); do
      [ "$id" != "$1" ] && { echo "$id"; return 0; }
    done
    sleep 0.05
  done
  return 1
}
wait_gone() { # id: until that window is no longer visible, within 10 s
  for _ in $(seq 200); do
    visible_windows | grep -qx "$1" || return 0
    sleep 0.05
  done
  return 1
}
wait_exit() { # pid: sets rc to its exit code, or to "timeout" after 10 s
  rc=timeout
  for _ in $(seq 200); do
    if ! kill -0 "$1" 2>/dev/null; then
      rc=0
      wait "$1" || rc=$?
      return 0
    fi
    sleep 0.05
  done
}
# The X window is the whole Windows window, frame and title bar drawn by
# Wine; the client area sits inside the frame's even border.
frame() { # window -> "x y w h" of the whole window
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print x, y, w, h}'
}
client() { # window -> "x y w h" of its client area on the screen
  local x y w h border
  read -r x y w h < <(frame "$1")
  border=$(((w - window_w) / 2))
  echo "$((x + border)) $((y + h - window_h - border)) $window_w $window_h"
}
grab() { # "x y w h" file
  local x y w h
  read -r x y w h <<<"$1"
  import -window root "$out/screen.png"
  convert "$out/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
status_width() { # client shot -> width of the status text, 0 when there is none
  local x y w h iw
  read -r x y w h < <(rect status)
  crop "$1" "$x $y $(($(dux 305) - x)) $h" "$out/status.png"
  read -r _ _ iw _ < <(ink "$out/status.png") || true
  echo "${iw:-0}"
}
is_text() { # measured-width text
  local w=${text_width[$2]}
  [ "$1" -ge $((w - 3)) ] && [ "$1" -le "$w" ]
}
path_field_text() { # the path field's text, read back as a user can: click, select all, copy
  local cx cy cw ch x y w h
  read -r cx cy cw ch < <(client "$win")
  read -r x y w h < <(rect path)
  xdotool mousemove $((cx + x + w / 2)) $((cy + y + h / 2)) click 1
  sleep 0.3
  key ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true
}

# ============================================================ the demo
echo "== the demo: Select..., a typed path, SWITCH! with Enter, progress to \"Done!\""
start_ms=$(date +%s%3N)
bash "$wine_run" --platform windows --file "$hexfile" "$user_hexfile" "$demo" >"$out/demo.log" 2>&1 &
pid=$!
pids+=("$pid")
# Wine's start (a copy of the prefix, its server, its services) comes first:
# on a busy machine that alone can take many seconds.
win=$(wait_window "$caption" 60) ||
  die "no window \"$caption\" within 60 s (demo log: $(cat "$out/demo.log"))"
pass "the demo's window is up after $(($(date +%s%3N) - start_ms)) ms"
read -r fx fy fw _ < <(frame "$win")
# No window manager gives the window the keyboard: a click on its title bar
# does, as Wine handles it.
focus_window() {
  xdotool mousemove $((fx + fw / 2)) $((fy + 8)) click 1
  sleep 0.3
}
focus_window
read -r cx cy cw ch < <(client "$win")
grab "$cx $cy $cw $ch" "$out/demo-start.png"
crop "$out/demo-start.png" "$(grow "$(rect list)" -2)" "$out/demo-list.png"
[ -n "$(ink "$out/demo-list.png")" ] && pass "the demo lists its adapter" || fail "the demo's list is empty"

# Select... is the third tab stop after the list.
key Tab Tab Tab
key space
dialog=$(wait_other_window "$win") || die "Tab x3, Space opened no file dialog"
pass "Tab x3, Space opens the file dialog"
sleep 0.5
grab "$(frame "$dialog")" "$out/file-dialog.png"
# The file name field has the focus, holding the demo's own file; the typed
# path replaces it (Wine's edit field selects all with End, Shift+Home).
key End shift+Home
xdotool type --delay 20 "$user_hexfile"
sleep 0.3
key Return
wait_gone "$dialog" && pass "Enter accepts the typed path" || die "the file dialog stays open"
sleep 0.3
grab "$cx $cy $cw $ch" "$out/demo-chosen.png"
crop "$out/demo-chosen.png" "$(grow "$(rect path)" -2)" "$out/demo-path.png"
[ -n "$(ink "$out/demo-path.png")" ] && pass "the path field is filled" || fail "the path field is empty"
shown=$(path_field_text)
[ "$shown" = "$user_hexfile" ] && pass "the path field shows $shown" ||
  fail "the path field holds \"$shown\", typed \"$user_hexfile\""
# The click went into the path field; Tab from there goes on from Select...
# in the tab order, to SWITCH!.
key Tab
grab "$cx $cy $cw $ch" "$out/demo-before.png"
[ "$(status_width "$out/demo-before.png")" = 0 ] && pass "no status before the switch" || fail "status shown before the switch"
xdotool key --clearmodifiers Return
switch_ms=$(date +%s%3N)
fills=()
seen=(-1)
last=""
mid_saved=0
while :; do
  grab "$cx $cy $cw $ch" "$out/demo-now.png"
  crop "$out/demo-now.png" "$(grow "$(rect progress)" -3)" "$out/demo-bar.png"
  f=$(filled_percent "$out/demo-bar.png")
  [ "$f" != "$last" ] && fills+=("$f")
  last=$f
  sw=$(status_width "$out/demo-now.png")
  [ "${seen[-1]}" != "$sw" ] && seen+=("$sw")
  if [ $mid_saved = 0 ] && [ "$f" -ge 30 ] && [ "$f" -le 70 ]; then
    grab "$(frame "$win")" "$out/demo-switch.png"
    cp "$out/demo-now.png" "$out/demo-mid.png"
    mid_saved=1
  fi
  is_text "$sw" "Done!" && break
  is_text "$sw" "Failed!" && break
  [ $(($(date +%s%3N) - switch_ms)) -gt 30000 ] && break
done
elapsed=$(($(date +%s%3N) - switch_ms))
echo "progress seen (%): ${fills[*]}"
echo "status text widths seen (px): ${seen[*]:1} (texts: $(for s in "${statuses[@]}"; do printf '"%s" %s  ' "$s" "${text_width[$s]}"; done))"
# "Requesting HIDboot..." is not looked for: Wine copies a window's picture
# to the X server when the program next takes messages or paints again some
# 50 ms later, and the demo paints it right after the key press and then
# waits 1.5 s for its adapter without doing either. (The window tests check
# that the status field holds it whole.)
monotonic=1
prev=-1
for f in "${fills[@]}"; do
  [ "$f" -lt "$prev" ] && monotonic=0
  prev=$f
done
[ ${#fills[@]} -ge 4 ] && [ $monotonic = 1 ] && [ "${fills[-1]}" -ge 95 ] &&
  pass "the progress bar moves forward to full (${#fills[@]} steps)" || fail "progress bar: ${fills[*]}"
if [ $mid_saved = 1 ]; then
  is_text "$(status_width "$out/demo-mid.png")" "Switching..." && pass "mid-switch status \"Switching...\"" ||
    fail "mid-switch status is $(status_width "$out/demo-mid.png") px wide"
else
  fail "no screenshot with the bar half full"
fi
sleep 0.3
grab "$cx $cy $cw $ch" "$out/demo-done.png"
grab "$(frame "$win")" "$out/demo-done-framed.png"
sw=$(status_width "$out/demo-done.png")
is_text "$sw" "Done!" && pass "the status reads \"Done!\" after $elapsed ms" ||
  fail "the status is $sw px wide: not \"Done!\" (${text_width[Done!]} px; \"Failed!\" ${text_width[Failed!]})"
for shot in demo-switch demo-done-framed; do
  if [ -f "$out/$shot.png" ]; then
    # ImageMagick takes a backslash in the text as an escape: doubled.
    mogrify -set comment "path field: ${shown//\\/\\\\}" "$out/$shot.png"
    echo "screenshot: $out/$shot.png (path field: $shown)"
  fi
done

key Escape
wait_exit "$pid"
[ "$rc" = 0 ] && pass "the demo ends on Esc with 0" || fail "demo exit code $rc"

echo "artifacts: $out"
if [ $failures -ne 0 ]; then
  echo "$failures Wine demo check(s) failed" >&2
  exit 1
fi
echo "Wine demo checks passed"
