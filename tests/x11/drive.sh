# Shared by the drives that work the program's window on a real X server:
# tests/x11/run.sh and its parts on Linux, tests/wine/run-demo.sh and
# check-zip.sh under Wine. Sourced, not run. The caller sets
# `set -euo pipefail` and `out`, the folder for its logs and screenshots.
#
#   verdicts        pass, fail, die, show_log; $failures counts the fails
#   processes       start_logged, wait_exit, stop_all ($pids)
#   the X server    start_xvfb
#   the layout      load_layout, rect, right_of, control_text, control_advance,
#                   is_text: every position comes from resources/dialog.h
#                   through the units helper (tests/x11/dialog_units.cpp)
#   windows         wait_window, wait_program_window, wait_other_window,
#                   wait_gone, is_visible,
#                   window_rect, client_area, framed_area
#   screenshots     grab, shoot, shoot_framed, crop, grow, ink, has_ink, filled_percent,
#                   differ, rmse, status_width, comment_shots
#   the user        key, click_control, open_file_dialog, path_field_text, drop_on
#   the switch      watch_switch, switch_verdicts
#
# client_area and framed_area here are those of a window under a window
# manager, which draws the frame around the program's X window; a drive
# without one (Wine draws the frame inside the X window) redefines both.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
die() { fail "$@"; exit 1; }
# Prints the end of a log, to say why a step failed.
show_log() { # file [lines]
  if [ -s "$1" ]; then
    echo "--- the last ${2:-40} lines of $1:" >&2
    tail -n "${2:-40}" "$1" >&2
    echo "---" >&2
  else
    echo "--- $1 is empty or missing" >&2
  fi
}

# --- processes
# Processes started in the background; stop_all ends them: TERM, and KILL
# for those still there 10 s later, so that a hung program cannot stall the
# run's end.
pids=()
stop_all() {
  local p _ left=()
  for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null || true; done
  for _ in $(seq 100); do
    left=()
    for p in ${pids[@]+"${pids[@]}"}; do
      if kill -0 "$p" 2>/dev/null; then left+=("$p"); fi
    done
    [ ${#left[@]} -eq 0 ] && break
    sleep 0.1
  done
  for p in ${left[@]+"${left[@]}"}; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
# Starts a command in the background with its output added to LOG; sets $pid.
start_logged() { # log command [argument...]
  "${@:2}" >>"$1" 2>&1 &
  pid=$!
  pids+=("$pid")
}
# Waits for process PID (a child of this shell) to end; sets $rc to its exit
# code, or to "timeout". Not in $( ): a subshell cannot wait for it.
wait_exit() { # pid [seconds, default 10]
  rc=timeout
  local _
  for _ in $(seq $((${2:-10} * 20))); do
    if ! kill -0 "$1" 2>/dev/null; then
      rc=0
      wait "$1" || rc=$?
      return 0
    fi
    sleep 0.05
  done
}

# --- the X server
# Starts Xvfb on a free display number, which it reports itself, with its log
# in DIR; exports DISPLAY.
start_xvfb() { # dir
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 9>"$1/display" >"$1/xvfb.log" 2>&1 &
  pids+=("$!")
  local _
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || { show_log "$1/xvfb.log"; die "Xvfb did not start within 10 s"; }
  DISPLAY=:$(head -1 "$1/display")
  export DISPLAY
}

# --- the window's layout, in pixels on this display
# Runs the units helper (COMMAND, which may go through Wine; extra TEXT
# arguments have their advance measured too) and keeps what it prints:
# base_x, base_y, window_w, window_h, each control's rectangle, text and
# advance, and text_width[TEXT].
declare -A layout_rect=() layout_text=() layout_advance=() text_width=()
load_layout() { # command [argument...]
  local kind rest name x y w h advance text found=0
  if ! "$@" >"$out/layout.txt" 2>"$out/layout.log"; then
    show_log "$out/layout.log"
    die "the units helper failed: $*"
  fi
  while read -r kind rest; do
    case "$kind" in
      base) read -r base_x base_y <<<"$rest" ;;
      window) read -r window_w window_h <<<"$rest"; found=1 ;;
      control)
        read -r name x y w h advance text <<<"$rest"
        layout_rect[$name]="$x $y $w $h"
        layout_text[$name]=$text
        layout_advance[$name]=$advance ;;
      text) read -r advance text <<<"$rest"; text_width[$text]=$advance ;;
    esac
  done < <(tr -d '\r' <"$out/layout.txt")
  if [ $found = 0 ] || [ ${#layout_rect[@]} -eq 0 ]; then
    show_log "$out/layout.txt"
    show_log "$out/layout.log"
    die "the units helper printed no layout: $*"
  fi
}
scale=1  # the drive's QT_SCALE_FACTOR: what rect and right_of multiply by
# A control's rectangle "x y w h" in client pixels, as the template gives it.
rect() { # control
  local x y w h
  [ -n "${layout_rect[$1]:-}" ] || die "no control \"$1\" in the layout (tests/x11/dialog_units.cpp names them)"
  read -r x y w h <<<"${layout_rect[$1]}"
  echo "$((x * scale)) $((y * scale)) $((w * scale)) $((h * scale))"
}
right_of() { # control -> the x of its right edge
  local x y w h
  read -r x y w h < <(rect "$1")
  echo $((x + w))
}
control_text() { echo "${layout_text[$1]}"; }
control_advance() { echo $((layout_advance[$1] * scale)); }
# Whether a measured ink width is that of TEXT (measured by load_layout): a
# text's ink is up to 3 pixels narrower than its advance.
is_text() { # width text
  [ -n "${text_width[$2]:-}" ] || die "\"$2\" was not measured: pass it to load_layout"
  [ "$1" -ge $((text_width[$2] - 3)) ] && [ "$1" -le "${text_width[$2]}" ]
}

# --- windows
# The program's visible windows: every X window of Wine's programs and of Qt
# has a class name; a window manager's frames and the root have none.
visible_windows() { xdotool search --onlyvisible --classname . 2>/dev/null || true; }
is_visible() { visible_windows | grep -qx "$1"; }
# Waits for a visible window named exactly NAME; prints its id. Gives up
# after SECONDS, or as soon as process PID has ended.
wait_window() { # name [seconds, default 10] [pid]
  local id _
  for _ in $(seq $((${2:-10} * 20))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    if [ -n "${3:-}" ] && ! kill -0 "$3" 2>/dev/null; then return 1; fi
    sleep 0.05
  done
  return 1
}
# Waits for the window named NAME of the program started last ($pid) and
# sets $win; fails the run, saying why, if the program ends first or the
# window does not come within SECONDS.
wait_program_window() { # name seconds
  win=$(wait_window "$1" "$2" "$pid") && return 0
  kill -0 "$pid" 2>/dev/null && die "no window \"$1\" within $2 s"
  wait_exit "$pid"
  die "the program ended (exit code $rc) without showing the window \"$1\""
}
# Waits up to 10 s for a visible window other than ID (a dialog: Wine's file
# dialog has no title); prints its id.
wait_other_window() { # id
  local other _
  for _ in $(seq 200); do
    for other in $(visible_windows); do
      [ "$other" != "$1" ] && { echo "$other"; return 0; }
    done
    sleep 0.05
  done
  return 1
}
# Waits up to 10 s until window ID is no longer visible.
wait_gone() { # id
  local _
  for _ in $(seq 200); do
    is_visible "$1" || return 0
    sleep 0.05
  done
  return 1
}
window_rect() { # window -> "x y w h" of the X window on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print x, y, w, h}'
}
frame_extents() { # window -> "left right top bottom" of the window manager's frame
  xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g'
}
client_area() { window_rect "$1"; }
framed_area() { # window -> "x y w h" of the window with its frame and title bar
  local x y w h l r t b
  read -r x y w h < <(window_rect "$1")
  read -r l r t b < <(frame_extents "$1")
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# --- screenshots
grab() { # "x y w h" file: that rectangle of the screen
  local x y w h
  read -r x y w h <<<"$1"
  import -window root "$out/screen.png"
  convert "$out/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
shoot() { grab "$(client_area "$1")" "$2"; }         # window file: its client area
shoot_framed() { grab "$(framed_area "$1")" "$2"; }  # window file: with frame and title
crop() { # image "x y w h" out
  local x y w h
  read -r x y w h <<<"$2"
  convert "$1" -crop "${w}x${h}+${x}+${y}" +repage "$3"
}
grow() { # "x y w h" margin
  local x y w h
  read -r x y w h <<<"$1"
  echo "$((x - $2)) $((y - $2)) $((w + 2 * $2)) $((h + 2 * $2))"
}
# Bounding box "x y w h" of the dark pixels (text) of an image; empty if none.
ink() { # image
  convert "$1" -colorspace gray -threshold 45% -negate -format '%@' info: 2>/dev/null |
    sed -n 's/^\([1-9][0-9]*\)x\([1-9][0-9]*\)+\([0-9]*\)+\([0-9]*\)$/\3 \4 \1 \2/p'
}
# Whether a control holds anything dark (text, a list's row) in a shot of
# the client area.
has_ink() { # shot control
  crop "$1" "$(grow "$(rect "$2")" -2)" "$out/ink-$2.png"
  [ -n "$(ink "$out/ink-$2.png")" ]
}
# How far (0..100) the blocks of a progress bar image reach from the left:
# the right end of its strongly saturated (highlight-coloured) pixels.
filled_percent() { # bar image
  local geometry
  geometry=$(convert "$1" -colorspace HSL -channel G -separate +channel -threshold 50% -format '%@ %w' info: 2>/dev/null)
  echo "$geometry" | awk '{ if (split($1, g, /[x+]/) < 4 || g[1] == 0) { print 0; exit }
    print int(100 * (g[3] + g[1]) / $2 + 0.5) }'
}
# Number of differing pixels of two images in a rectangle (whole image if none).
differ() { # a b [rect]
  if [ $# -eq 3 ]; then
    crop "$1" "$3" "$out/da.png"
    crop "$2" "$3" "$out/db.png"
    compare -metric AE "$out/da.png" "$out/db.png" null: 2>&1 || true
  else
    compare -metric AE "$1" "$2" null: 2>&1 || true
  fi
}
# Root-mean-square difference of two images of one size, 0..1.
rmse() {
  local o
  o=$(compare -metric RMSE "$1" "$2" null: 2>&1 || true)
  echo "$o" | sed 's/.*(\(.*\))/\1/'
}
# The width of the status line's text in a client-area shot, 0 when there is
# none. The field may be wider than its template width (in fonts that need
# it), so the text is looked for up to the right edge of the list above it:
# nothing else is on that line.
status_width() { # shot
  local x y w h iw
  read -r x y w h < <(rect status)
  crop "$1" "$x $y $(($(right_of list) - x)) $h" "$out/status.png"
  read -r _ _ iw _ < <(ink "$out/status.png") || true
  echo "${iw:-0}"
}
# Writes the path field's text into the PNG comment of the shots that show
# it, where tests/docs/check_docs.sh looks for a user's path.
comment_shots() { # text shot...
  local shot
  for shot in "${@:2}"; do
    [ -f "$out/$shot.png" ] || continue
    # ImageMagick takes a backslash in the text as an escape: doubled.
    mogrify -set comment "path field: ${1//\\/\\\\}" "$out/$shot.png"
    echo "screenshot: $out/$shot.png (path field: $1)"
  done
}

# --- the user
key() { xdotool key --clearmodifiers "$@"; sleep 0.25; }
click_control() { # window control: a click in the middle of the control
  local cx cy x y w h
  read -r cx cy _ _ < <(client_area "$1")
  read -r x y w h < <(rect "$2")
  xdotool mousemove $((cx + x + w / 2)) $((cy + y + h / 2)) click 1
}
# Select... from the keyboard: the third tab stop after the list, which has
# the focus when the window comes up. Sets $dialog to the file dialog's
# window; fails when none comes within 10 s.
open_file_dialog() {
  key Tab Tab Tab
  key space
  dialog=$(wait_other_window "$win")
}
# The path field's text, read back as a user can: click into it (it takes the
# focus on a click, never by Tab), select all, copy.
path_field_text() { # window
  click_control "$1" path
  sleep 0.3
  key ctrl+a ctrl+c
  sleep 0.3
  xclip -o -selection clipboard 2>/dev/null | tr -d '\r' || true
}

# Drags FILEs from another program onto the middle of CONTROL of WINDOW and
# drops them there, by XDND as a file manager does ($drop_helper, the
# suite's tests/x11/xdnd_drop.cpp; OPTIONs are its own). Sets drop_rc (0 the
# window took the drop, 1 it refused, 2 no answer) and drop_said (what the
# window answered, the helper's lines joined by "; ").
drop_on() { # window control [option...] -- file...
  local cx cy x y w h options=() said
  read -r cx cy _ _ < <(client_area "$1")
  read -r x y w h < <(rect "$2")
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  drop_rc=0
  said=$("$drop_helper" ${options[@]+"${options[@]}"} $((cx + x + w / 2)) $((cy + y + h / 2)) "$@" 2>&1) ||
    drop_rc=$?
  drop_said=$(echo "$said" | paste -sd ';' | sed 's/;/; /g')
}

# --- the switch, once SWITCH! is pressed
# Takes a shot of the window's client area as often as it can until the
# status reads "Done!" or "Failed!" (or 30 s have gone). Sets fills (each new
# fill of the bar, in %), seen (each new status width, after a -1) and
# elapsed (ms); saves demo-now.png, demo-switch.png (framed, the bar between
# 30 and 70 %) and demo-mid.png (its client area), and sets mid_saved. After
# each shot it calls during_switch FILL STATUS_WIDTH if the drive defines it.
watch_switch() { # window
  local start_ms f sw last=""
  start_ms=$(date +%s%3N)
  fills=()
  seen=(-1)
  mid_saved=0
  while :; do
    shoot "$1" "$out/demo-now.png"
    crop "$out/demo-now.png" "$(grow "$(rect progress)" -3)" "$out/demo-bar.png"
    f=$(filled_percent "$out/demo-bar.png")
    [ "$f" != "$last" ] && fills+=("$f")
    last=$f
    sw=$(status_width "$out/demo-now.png")
    [ "${seen[-1]}" != "$sw" ] && seen+=("$sw")
    if [ $mid_saved = 0 ] && [ "$f" -ge 30 ] && [ "$f" -le 70 ]; then
      shoot_framed "$1" "$out/demo-switch.png"
      cp "$out/demo-now.png" "$out/demo-mid.png"
      mid_saved=1
    fi
    if declare -F during_switch >/dev/null; then during_switch "$f" "$sw"; fi
    is_text "$sw" "Done!" && break
    is_text "$sw" "Failed!" && break
    [ $(($(date +%s%3N) - start_ms)) -gt 30000 ] && break
  done
  elapsed=$(($(date +%s%3N) - start_ms))
  echo "progress seen (%): ${fills[*]}"
  echo "status text widths seen (px): ${seen[*]:1} (texts: $(for t in "${!text_width[@]}"; do
    printf '"%s" %s  ' "$t" "${text_width[$t]}"; done))"
}
# What every switch must show, from what watch_switch saw: the bar moving
# forward to full, "Switching..." at mid-switch, and "Done!" at the end
# (demo-done.png, demo-done-framed.png). Sets monotonic.
switch_verdicts() { # window
  local f prev=-1 sw
  monotonic=1
  for f in "${fills[@]}"; do
    [ "$f" -lt "$prev" ] && monotonic=0
    prev=$f
  done
  if [ ${#fills[@]} -ge 4 ] && [ $monotonic = 1 ] && [ "${fills[-1]}" -ge 95 ]; then
    pass "the progress bar moves forward to full (${#fills[@]} steps)"
  else
    fail "progress bar: ${fills[*]}"
  fi
  if [ $mid_saved = 1 ]; then
    sw=$(status_width "$out/demo-mid.png")
    is_text "$sw" "Switching..." && pass "mid-switch status \"Switching...\"" || fail "mid-switch status is $sw px wide"
  else
    fail "no screenshot with the bar half full"
  fi
  sleep 0.3
  shoot "$1" "$out/demo-done.png"
  shoot_framed "$1" "$out/demo-done-framed.png"
  sw=$(status_width "$out/demo-done.png")
  if is_text "$sw" "Done!"; then
    pass "the status reads \"Done!\" ($sw px) after $elapsed ms"
  else
    fail "the status is $sw px wide: not \"Done!\" (${text_width[Done!]} px; \"Failed!\" ${text_width[Failed!]})"
  fi
}
