#!/usr/bin/env bash
# The installed program and the demo under a real X server (Xvfb with the
# openbox window manager), driven as a user drives them: keyboard, the close
# box, the file dialog. Screenshots go to BUILD/x11-test/ as artifacts.
#   tests/x11/run.sh [BUILD_DIR]     (default: build, as scripts/test.sh makes it)
# Needs: xvfb openbox xdotool xclip x11-utils imagemagick (scripts/deps.sh).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
out=$build/x11-test
rm -rf "$out"
mkdir -p "$out"

# shellcheck source=tests/x11/screen.sh
source "$source_dir/tests/x11/screen.sh"
caption="Vadrell - Quenzel"
units_helper=$build/tests/x11/x11_dialog_units


# --- the installed program, as a user has it
prefix=$out/prefix
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log" >&2; die "cmake --install"; }
program=$prefix/bin/quenzel
demo=$prefix/bin/quenzel-demo
[ -x "$program" ] || die "no installed program at $program"
[ -x "$demo" ] || die "no installed demo at $demo"
[ -x "$units_helper" ] || die "helper $units_helper not built"
hexfile=$source_dir/tests/fixtures/hex/table_m328.hex
[ -f "$hexfile" ] || die "no HEX fixture $hexfile"

# --- a clean session: own home, runtime and config directories
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config XDG_RUNTIME_DIR=$out/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8 QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_STYLE_OVERRIDE || true

trap screen_stop_all EXIT
start_xvfb "$out"
openbox --sm-disable >"$out/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || die "openbox did not start"
echo "display $DISPLAY with openbox"

# --- the template in pixels, from the dialog font on this display
read -r base_x base_y window_w window_h < <("$units_helper" 2>/dev/null)
echo "dialog base units $base_x x $base_y: the window is $window_w x $window_h pixels"

# Rectangles in window pixels at scale $scale: "x y w h".
declare -A units=(
  [list]="60 27 245 35" [about]="263 10 42 14" [rescan]="17 32 36 14"
  [select]="17 80 36 14" [switch]="76 106 80 14" [cancel]="164 106 82 14"
  [path]="60 81 245 12" [progress]="17 135 290 11" [status]="19 125 72 9"
  [label1]="31 12 122 9" [label2]="32 65 112 9"
)
declare -A texts=(
  [about]="Help/About" [rescan]="ReScan..." [select]="Select..." [switch]="SWITCH!"
  [cancel]="Cancel" [label1]="1- Select connected device to switch :"
  [label2]="2- Select new desired functionality :"
)
scale=1
rect() {
  local x y w h
  read -r x y w h <<<"${units[$1]}"
  echo "$(($(dux "$x") * scale)) $(($(duy "$y") * scale)) $(($(dux "$w") * scale)) $(($(duy "$h") * scale))"
}
# The step icons: at the template position, the platform's icon size.
icon_rect() { # 105 | 106
  local x=7 y=58
  [ "$1" = 106 ] && y=7
  echo "$(($(dux $x) * scale)) $(($(duy $y) * scale)) $((32 * scale)) $((32 * scale))"
}

# --- X helpers
# Waits up to 10 s for a visible window named exactly $1; prints its id.
wait_window() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  return 1
}
# Waits up to 10 s for a window other than $1 to become active (a dialog);
# prints its id.
wait_other_active() {
  local active
  for _ in $(seq 200); do
    active=$(xdotool getactivewindow 2>/dev/null || true)
    if [ -n "$active" ] && [ "$active" != "$1" ]; then echo "$active"; return 0; fi
    sleep 0.05
  done
  return 1
}
# Waits up to 10 s until no visible window is named $1.
wait_gone() {
  for _ in $(seq 200); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.05
  done
  return 1
}
# Waits up to 10 s for process $1 to end; prints its exit code ("timeout" if it did not).
wait_exit() {
  for _ in $(seq 200); do
    if ! kill -0 "$1" 2>/dev/null; then
      local rc=0
      wait "$1" || rc=$?
      echo "$rc"
      return 0
    fi
    sleep 0.05
  done
  echo timeout
}
geometry() { # window -> "x y w h" of its client area on the screen
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print x, y, w, h}'
}
# Screenshot of the whole screen; the window's client area cut out of it.
shoot() { # window file
  local x y w h
  read -r x y w h < <(geometry "$1")
  import -window root "$out/screen.png"
  convert "$out/screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
# The window with its frame and title bar, as the README shows it.
shoot_framed() { # window file
  local x y w h l r t b
  read -r x y w h < <(geometry "$1")
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  import -window root "$out/screen.png"
  convert "$out/screen.png" -crop "$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))" +repage "$2"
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
start() { # program [env...]: starts it, sets $pid
  start_command env "${@:2}" "$1"
}
start_command() { # command [argument...]: starts it, sets $pid
  "$@" >>"$out/programs.log" 2>&1 &
  pid=$!
  pids+=($pid)
}
main_window() {
  win=$(wait_window "$caption") || die "no window \"$caption\" within 10 s"
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 0.3
}
# The path field's text, read back as a user can: click into it (it takes the
# focus on a click, never by Tab), select all, copy.
path_field_text() {
  local wx wy ww wh x y w h
  read -r wx wy ww wh < <(geometry "$win")
  read -r x y w h < <(rect path)
  xdotool mousemove $((wx + x + w / 2)) $((wy + y + h / 2)) click 1
  sleep 0.2
  key ctrl+a ctrl+c
  xclip -o -selection clipboard 2>/dev/null || true
}

# ============================================================ the window
echo "== the installed program: window, tab order, About, Esc"
start "$program"
main_window
name=$(xdotool getwindowname "$win")
[ "$name" = "$caption" ] && pass "caption \"$caption\"" || fail "caption is \"$name\""
read -r wx wy ww wh < <(geometry "$win")
[ "$ww" -eq "$window_w" ] && [ "$wh" -eq "$window_h" ] &&
  pass "size ${ww}x${wh} = 322 x 159 dialog units" || fail "size ${ww}x${wh}, template gives ${window_w}x${window_h}"
hints=$(xprop -id "$win" WM_NORMAL_HINTS)
echo "$hints" | grep -q "minimum size: $ww by $wh" && echo "$hints" | grep -q "maximum size: $ww by $wh" &&
  pass "not resizable (minimum = maximum size)" || fail "resizable: $hints"
# Centred on the screen (the window manager's frame aside).
read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
dx=$((wx + ww / 2 - sw / 2)); dy=$((wy + wh / 2 - sh / 2))
[ ${dx#-} -le 60 ] && [ ${dy#-} -le 60 ] && pass "centred (off by $dx, $dy)" || fail "not centred: off by $dx, $dy"
icon_sizes=$(xprop -id "$win" -notype _NET_WM_ICON | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' | sort -n | tr '\n' ' ')
# Qt hands the window manager the sizes up to 48 px (the 256 px picture is
# for the desktop's icon theme).
for side in 16 24 32 48; do
  case " $icon_sizes" in *" ${side}x${side} "*) ;; *) fail "window icon lacks ${side}x${side} (has: $icon_sizes)" ;; esac
done
pass "window icon sizes: $icon_sizes"
# The frame of a fixed-size modal dialog: title bar, system menu with the
# close box, no minimize or maximize box. What the program asks for is in
# _MOTIF_WM_HINTS (flags, functions, decorations); what openbox grants is in
# _NET_WM_ALLOWED_ACTIONS and the frame it draws. openbox offers "minimize"
# to every window whatever the hints say, so that is read from the hints.
check_frame() { # window
  local motif flags functions decorations allowed types state l r t b verdict=""
  motif=$(xprop -id "$1" _MOTIF_WM_HINTS | sed -n 's/^_MOTIF_WM_HINTS([^)]*) = //p' | tr -d ' ')
  IFS=, read -r flags functions decorations _ <<<"$motif"
  if [ -z "${decorations:-}" ]; then
    fail "no _MOTIF_WM_HINTS on the window"
    return
  fi
  flags=$((flags)); functions=$((functions)); decorations=$((decorations))
  # Motif bits. flags: 1 functions, 2 decorations. functions: 1 all,
  # 2 resize, 4 move, 8 minimize, 16 maximize, 32 close. decorations: 1 all,
  # 2 border, 4 resize handles, 8 title, 16 menu, 32 minimize, 64 maximize.
  [ $((flags & 3)) -eq 3 ] || verdict+=" flags $flags do not give both functions and decorations;"
  [ $((functions & 1)) -eq 0 ] || verdict+=" functions: all;"
  [ $((functions & 32)) -ne 0 ] || verdict+=" functions: no close;"
  [ $((functions & 8)) -eq 0 ] || verdict+=" functions: minimize;"
  [ $((functions & 16)) -eq 0 ] || verdict+=" functions: maximize;"
  [ $((decorations & 1)) -eq 0 ] || verdict+=" decorations: all;"
  [ $((decorations & 8)) -ne 0 ] || verdict+=" decorations: no title;"
  [ $((decorations & 16)) -ne 0 ] || verdict+=" decorations: no system menu;"
  [ $((decorations & 2)) -ne 0 ] || verdict+=" decorations: no border;"
  [ $((decorations & 32)) -eq 0 ] || verdict+=" decorations: minimize box;"
  [ $((decorations & 64)) -eq 0 ] || verdict+=" decorations: maximize box;"
  types=$(xprop -id "$1" _NET_WM_WINDOW_TYPE | sed -n 's/.* = //p')
  case "$types" in _NET_WM_WINDOW_TYPE_DIALOG*) ;; *) verdict+=" window type \"$types\", not a dialog;" ;; esac
  state=$(xprop -id "$1" _NET_WM_STATE)
  case "$state" in *_NET_WM_STATE_MODAL*) ;; *) verdict+=" not modal ($state);" ;; esac
  allowed=$(xprop -id "$1" _NET_WM_ALLOWED_ACTIONS | sed -n 's/.* = //p' | tr -d ' ' | tr , '\n')
  echo "$allowed" | grep -qx _NET_WM_ACTION_CLOSE || verdict+=" openbox does not allow close;"
  for action in RESIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
    echo "$allowed" | grep -qx "_NET_WM_ACTION_$action" && verdict+=" openbox allows ${action,,};"
  done
  # openbox's frame: a title bar on top, the same thin border on the other
  # three sides (a resizable window gets a handle at the bottom).
  read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  [ "$t" -gt "$b" ] || verdict+=" no title bar in the frame ($l $r $t $b);"
  [ "$b" -eq "$l" ] && [ "$r" -eq "$l" ] || verdict+=" not a dialog frame: borders $l $r $b, a handle at the bottom;"
  if [ -z "$verdict" ]; then
    pass "frame: title, system menu and close box, no minimize or maximize box, dialog, modal" \
      "(motif $motif; frame $l $r $t $b)"
  else
    fail "frame:$verdict (motif $motif; allowed: $(echo $allowed))"
  fi
}
check_frame "$win"

shoot "$win" "$out/window.png"
shoot_framed "$win" "$out/window-framed.png"
echo "screenshot: $out/window-framed.png"

# The icons: the right picture in each place, at 32 x 32.
bg=$(convert "$out/window.png" -format '%[pixel:p{2,2}]' info:)
check_icons() { # shot name
  local expect other ref_ok ref_other d_ok d_other id
  for id in 106 105; do
    if [ $id = 106 ]; then expect=step1; other=step2; else expect=step2; other=step1; fi
    crop "$1" "$(icon_rect $id)" "$out/icon-$id.png"
    for f in $expect $other; do
      convert -size $((32 * scale))x$((32 * scale)) "xc:$bg" \
        \( "$source_dir/resources/icons/$f.png" -resize $((32 * scale))x$((32 * scale)) \) -composite "$out/ref-$f.png"
    done
    d_ok=$(rmse "$out/icon-$id.png" "$out/ref-$expect.png")
    d_other=$(rmse "$out/icon-$id.png" "$out/ref-$other.png")
    if awk -v a="$d_ok" -v b="$d_other" 'BEGIN {exit !(a < 0.08 && a < b / 2)}'; then
      pass "$2: icon $id shows $expect.png (RMSE $d_ok, other icon $d_other)"
    else
      fail "$2: icon $id does not show $expect.png (RMSE $d_ok, other icon $d_other)"
    fi
  done
}
check_icons "$out/window.png" "scale 1"

# Text of the labels and buttons: whole, not clipped, not over anything else.
check_texts() { # shot name
  local c r x y w h ix iy iw ih advance inner
  for c in label1 label2 about rescan select switch cancel; do
    r=$(rect $c)
    read -r x y w h <<<"$r"
    advance=$(("$("$units_helper" "${texts[$c]}" 2>/dev/null)" * scale))
    if [ "${c#label}" != "$c" ]; then
      # A label may be wider than its template width; look up to the right edge
      # of the list below it, where nothing else is on its line but "Help/About".
      inner="$x $y $(($(dux 305) * scale - x)) $h"
      [ $c = label1 ] && inner="$x $y $(($(dux 263) * scale - x)) $h"
    else
      inner=$(grow "$r" $((-2 * scale)))
    fi
    crop "$1" "$inner" "$out/text-$c.png"
    read -r ix iy iw ih < <(ink "$out/text-$c.png") || true
    read -r x y w h <<<"$inner"
    if [ -z "${iw:-}" ]; then
      fail "$2: no text in $c"
    elif [ "$iy" -le 0 ] || [ $((iy + ih)) -ge "$h" ]; then
      fail "$2: text of $c touches the top or bottom of its place (ink $ix,$iy ${iw}x$ih in ${w}x$h)"
    elif [ $((ix + iw)) -ge $((w - 1)) ] || [ "$ix" -le 0 ]; then
      fail "$2: text of $c runs to the edge of its place (ink $ix..$((ix + iw)) of $w)"
    elif [ "$iw" -lt $((advance - 4 * scale)) ] || [ "$iw" -gt $((advance + scale)) ]; then
      fail "$2: text of $c is $iw px wide, the font gives $advance px"
    else
      pass "$2: \"${texts[$c]}\" whole ($iw of $advance px, in ${w}x$h)"
    fi
    unset ix iy iw ih
  done
}
check_texts "$out/window.png" "scale 1"

# Tab walks the tab stops in template order and comes round again; after k
# presses only the controls that lose and gain the focus change (and
# SWITCH!, which shows whether it is the button that Enter presses).
order=(list about rescan select switch cancel)
for k in 0 1 2 3 4 5 6; do
  shoot "$win" "$out/tab-$k.png"
  [ $k -lt 6 ] && key Tab
done
[ "$(differ "$out/tab-0.png" "$out/tab-6.png")" = 0 ] &&
  pass "six Tabs come back to the start (no other tab stop)" || fail "six Tabs do not come back to the start"
tab_ok=1
for k in 0 1 2 3 4 5; do
  from=${order[$k]}; to=${order[$(((k + 1) % 6))]}
  total=$(differ "$out/tab-$k.png" "$out/tab-$((k + 1)).png")
  changed=(); inside=0
  for c in "${order[@]}" path progress; do
    n=$(differ "$out/tab-$k.png" "$out/tab-$((k + 1)).png" "$(grow "$(rect $c)" 2)")
    inside=$((inside + n))
    [ "$n" -gt 0 ] && changed+=("$c")
  done
  verdict=ok
  for c in "$from" "$to"; do
    [ "$c" = list ] && continue  # an empty list shows no focus
    case " ${changed[*]} " in *" $c "*) ;; *) verdict="$c did not change" ;; esac
  done
  for c in "${changed[@]}"; do
    case "$c" in "$from" | "$to" | switch) ;; *) verdict="$c changed too" ;; esac
  done
  [ "$total" -eq "$inside" ] || verdict="pixels outside the controls changed ($((total - inside)))"
  if [ "$verdict" = ok ]; then
    echo "ok: Tab $((k + 1)): $from -> $to (changed: ${changed[*]})"
  else
    fail "Tab $((k + 1)) ($from -> $to): $verdict (changed: ${changed[*]})"
    tab_ok=0
  fi
done
[ $tab_ok = 1 ] && pass "Tab order list 40009 -> Help/About -> ReScan... -> Select... -> SWITCH! -> Cancel"

# Help/About from the keyboard: one Tab, Space.
key Tab
key space
if about=$(wait_window "About Quenzel"); then
  pass "Tab, Space opens \"About Quenzel\""
  shoot "$about" "$out/about.png"
  key Return
  wait_gone "About Quenzel" && pass "Enter closes the About box" || fail "About box stays"
else
  fail "Tab, Space did not open the About box"
fi
xdotool windowactivate --sync "$win" 2>/dev/null || true
key Escape
rc=$(wait_exit "$pid")
[ "$rc" = 0 ] && pass "Esc ends the program with 0" || fail "Esc: exit code $rc"

echo "== the close box"
start "$program"
main_window
read -r wx wy ww wh < <(geometry "$win")
read -r l r t b < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
# openbox's default theme: the close box is the right-most button of the
# title bar, about 11 px in from the frame's right edge.
xdotool mousemove $((wx + ww + r - 12)) $((wy - t / 2)) click 1
rc=$(wait_exit "$pid")
[ "$rc" = 0 ] && pass "the close box ends the program with 0" || fail "close box: exit code $rc"

echo "== Select...: the file dialog, a typed path"
start "$program"
main_window
key Tab Tab Tab
key space
dialog=$(wait_other_active "$win" || true)
if [ -n "$dialog" ]; then
  dialog_name=$(xdotool getwindowname "$dialog")
  pass "Tab x3, Space opens the file dialog (\"$dialog_name\")"
  sleep 0.5
  shoot "$dialog" "$out/file-dialog.png"
  xdotool type --delay 20 "$hexfile"
  sleep 0.3
  key Escape  # closes the completer's list if it is open; the dialog stays
  xdotool search --onlyvisible --name "^$dialog_name\$" >/dev/null 2>&1 || key space
  key Return
  wait_gone "$dialog_name" && pass "Enter accepts the typed path" || fail "file dialog stays open"
  got=$(path_field_text)
  [ "$got" = "$hexfile" ] && pass "the path field shows the typed path" || fail "path field holds \"$got\", typed \"$hexfile\""
  key Escape
  rc=$(wait_exit "$pid")
  [ "$rc" = 0 ] && pass "Esc from the path field ends the program with 0" || fail "exit code $rc"
else
  fail "no file dialog after Tab x3, Space"
  kill "$pid" 2>/dev/null || true
fi

echo "== scale factor 2"
scale=2
start "$program" QT_SCALE_FACTOR=2
main_window
read -r wx wy ww wh < <(geometry "$win")
[ "$ww" -eq $((2 * window_w)) ] && [ "$wh" -eq $((2 * window_h)) ] &&
  pass "size ${ww}x${wh} = twice the template" || fail "size ${ww}x${wh} at scale 2, expected $((2 * window_w))x$((2 * window_h))"
shoot "$win" "$out/window-2x.png"
shoot_framed "$win" "$out/window-2x-framed.png"
echo "screenshot: $out/window-2x-framed.png"
check_icons "$out/window-2x.png" "scale 2"
# Sharp: the 64-pixel icon is drawn from the 72-pixel picture, not blown up
# from a 32-pixel one.
for id in 106 105; do
  f=step1; [ $id = 105 ] && f=step2
  crop "$out/window-2x.png" "$(icon_rect $id)" "$out/icon2-$id.png"
  convert -size 64x64 "xc:$bg" \( "$source_dir/resources/icons/$f.png" -resize 32x32 -resize 64x64 \) -composite "$out/blurred-$f.png"
  sharp=$(rmse "$out/icon2-$id.png" "$out/ref-$f.png")
  blurred=$(rmse "$out/icon2-$id.png" "$out/blurred-$f.png")
  awk -v a="$sharp" -v b="$blurred" 'BEGIN {exit !(a < b)}' &&
    pass "scale 2: icon $id sharp (RMSE to the 64 px picture $sharp, to a blown-up 32 px one $blurred)" ||
    fail "scale 2: icon $id blurred (RMSE $sharp to 64 px, $blurred to blown-up 32 px)"
done
check_texts "$out/window-2x.png" "scale 2"
key Escape
rc=$(wait_exit "$pid")
[ "$rc" = 0 ] && pass "scale 2: Esc ends with 0" || fail "scale 2: exit code $rc"
scale=1

# ============================================================ the demo
echo "== the demo: Select..., SWITCH! with Enter, progress to \"Done!\""
# Its screenshots go into the README, so the file comes from where a user
# keeps it: a home folder. As root the demo runs in a mount namespace of its
# own with a tmpfs over /home holding a copy of the fixture, and nothing on
# the machine changes; otherwise it takes the fixture where it is.
user_hexfile=/home/alex/Downloads/gamepad-firmware.hex
if [ "$(id -u)" -eq 0 ] && unshare --mount sh -c 'mount -t tmpfs none /home' 2>/dev/null; then
  demo_hexfile=$user_hexfile
  start_command unshare --mount sh -c 'mount -t tmpfs -o mode=755 home /home && mkdir -p "${1%/*}" &&
    cp "$2" "$1" && exec "$3"' sh "$demo_hexfile" "$hexfile" "$demo"
  echo "the demo's file: $demo_hexfile (a tmpfs over /home in the demo's own mount namespace)"
else
  demo_hexfile=$hexfile
  start "$demo"
  echo "the demo's file: $demo_hexfile (not root, or no unshare: the screenshots show the build tree's path)"
fi
main_window
shoot "$win" "$out/demo-start.png"
crop "$out/demo-start.png" "$(grow "$(rect list)" -2)" "$out/demo-list.png"
[ -n "$(ink "$out/demo-list.png")" ] && pass "the demo lists its adapter" || fail "the demo's list is empty"
key Tab Tab Tab
key space
dialog=$(wait_other_active "$win" || true)
[ -n "$dialog" ] || die "the demo's file dialog did not open"
dialog_name=$(xdotool getwindowname "$dialog")
sleep 0.5
# The dialog offers the demo's own file; a typed path replaces it.
key ctrl+a
xdotool type --delay 20 "$demo_hexfile"
sleep 0.3
key Escape
xdotool search --onlyvisible --name "^$dialog_name\$" >/dev/null 2>&1 || die "Esc closed the demo's file dialog"
key Return
wait_gone "$dialog_name" || die "the demo's file dialog stays open"
shoot "$win" "$out/demo-chosen.png"
shoot_framed "$win" "$out/demo-chosen-framed.png"
crop "$out/demo-chosen.png" "$(grow "$(rect path)" -2)" "$out/demo-path.png"
[ -n "$(ink "$out/demo-path.png")" ] && pass "the path field is filled" || fail "the path field is empty"
# The status line's text, told by its width in the dialog font. The field
# may be wider than its template width (in fonts that need it), so the text
# is looked for up to the right end of the progress bar: nothing else is on
# that line.
width_of() { "$units_helper" "$1" 2>/dev/null; }
status_width() { # shot -> width of the status text, 0 when there is none
  local x y w h ix iy iw ih
  read -r x y w h < <(rect status)
  crop "$1" "$x $y $(($(dux 305) * scale - x)) $h" "$out/status.png"
  read -r ix iy iw ih < <(ink "$out/status.png") || true
  echo "${iw:-0}"
}
is_text() { # measured-width text
  local w
  w=$(width_of "$2")
  [ "$1" -ge $((w - 3)) ] && [ "$1" -le "$w" ]
}
# The focus is on Select...; one Tab to SWITCH!, Enter.
key Tab
shoot "$win" "$out/demo-before.png"
[ "$(status_width "$out/demo-before.png")" = 0 ] && pass "no status before the switch" || fail "status shown before the switch"
xdotool key --clearmodifiers Return
start_ms=$(date +%s%3N)
fills=()
mid_saved=0
last=""
statuses=(-1)
impatient=0
second_switch=0
# What an impatient user does once the upload runs: Space (the focus is on
# "Cancel" while SWITCH! is locked), a click on SWITCH!, Enter. The window is
# blocked; none of it may act once the switch has ended.
impatient_user() {
  local wx wy ww wh x y w h
  read -r wx wy ww wh < <(geometry "$win")
  read -r x y w h < <(rect switch)
  xdotool key --clearmodifiers space
  xdotool mousemove $((wx + x + w / 2)) $((wy + y + h / 2)) click 1
  xdotool key --clearmodifiers Return
  xdotool mousemove 0 0
}
while :; do
  import -window "$win" "$out/demo-now.png"
  crop "$out/demo-now.png" "$(grow "$(rect progress)" -3)" "$out/demo-bar.png"
  f=$(filled_percent "$out/demo-bar.png")
  [ "$f" != "$last" ] && fills+=("$f")
  last=$f
  sw=$(status_width "$out/demo-now.png")
  [ "${statuses[-1]:-}" != "$sw" ] && statuses+=("$sw")
  if [ $mid_saved = 0 ] && [ "$f" -ge 30 ] && [ "$f" -le 70 ]; then
    shoot_framed "$win" "$out/demo-switch.png"
    cp "$out/demo-now.png" "$out/demo-mid.png"
    mid_saved=1
  fi
  if [ $impatient = 0 ] && [ $mid_saved = 1 ]; then
    impatient_user
    impatient=1
  fi
  # A second switch after it would show its first status again.
  [ $impatient = 1 ] && is_text "$sw" "Requesting HIDboot..." && second_switch=1
  is_text "$sw" "Done!" && break
  is_text "$sw" "Failed!" && break
  [ $(($(date +%s%3N) - start_ms)) -gt 30000 ] && break
done
elapsed=$(($(date +%s%3N) - start_ms))
echo "progress seen (%): ${fills[*]}"
echo "status text widths seen (px): ${statuses[*]:1}"
# The longest status text, shown while the adapter restarts, is seen whole.
requesting=0
for sw in "${statuses[@]:1}"; do is_text "$sw" "Requesting HIDboot..." && requesting=1; done
[ $requesting = 1 ] && pass "status \"Requesting HIDboot...\" seen whole ($(width_of "Requesting HIDboot...") px in the font)" ||
  fail "status \"Requesting HIDboot...\" ($(width_of "Requesting HIDboot...") px in the font) not seen whole: widths ${statuses[*]:1}"
monotonic=1
prev=-1
for f in "${fills[@]}"; do
  [ "$f" -lt "$prev" ] && monotonic=0
  prev=$f
done
[ ${#fills[@]} -ge 4 ] && [ $monotonic = 1 ] && [ "${fills[-1]}" -ge 95 ] &&
  pass "the progress bar moves forward to full (${#fills[@]} steps)" ||
  fail "progress bar: ${fills[*]}"
sleep 0.3
shoot "$win" "$out/demo-done.png"
shoot_framed "$win" "$out/demo-done-framed.png"
sw=$(status_width "$out/demo-done.png")
is_text "$sw" "Done!" && pass "the status reads \"Done!\" ($sw px)" ||
  fail "the status is $sw px wide: not \"Done!\" ($(width_of "Done!") px; \"Failed!\" $(width_of "Failed!"))"
# The keys and the click given during the switch did nothing: the demo still
# runs, and no second switch started (it would show "Requesting HIDboot..."
# within the demo adapter's 1.5 s restart, and move the bar).
if [ $impatient = 1 ]; then
  sleep 2.5
  shoot "$win" "$out/demo-after.png"
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "input given during the switch ended the demo afterwards"
  elif [ $second_switch = 1 ] || [ $monotonic = 0 ]; then
    fail "input given during the switch started another switch (progress seen: ${fills[*]})"
  elif [ "$(differ "$out/demo-done.png" "$out/demo-after.png" "$(grow "$(rect progress)" 2)")" != 0 ] ||
       ! is_text "$(status_width "$out/demo-after.png")" "Done!"; then
    fail "input given during the switch started a second switch (status $(status_width "$out/demo-after.png") px, see demo-after.png)"
  else
    pass "Space, a click on SWITCH! and Enter during the switch did nothing afterwards"
  fi
else
  fail "the switch ended before the impatient user's input could be given"
fi
# Segmented, not smooth: along the middle of the bar the blocks drawn so far
# are separate runs of the highlight colour.
runs_of_blocks() {
  local x y w h
  read -r x y w h <<<"$(grow "$(rect progress)" -3)"
  convert "$1" -crop "${w}x1+${x}+$((y + h / 2))" +repage -colorspace HSL -channel G -separate +channel \
    -threshold 50% -depth 8 txt:- | awk 'NR > 1 { on = ($0 ~ /#FFFFFF|gray\(255\)/); if (on && !was) n++; was = on } END { print n + 0 }'
}
# After the switch Enter must press SWITCH! again, not "Cancel": the focus is
# back where it was, on SWITCH! (both buttons look as they did before).
if [ "$(differ "$out/demo-done.png" "$out/demo-before.png" "$(rect switch)")" = 0 ] &&
   [ "$(differ "$out/demo-done.png" "$out/demo-before.png" "$(rect cancel)")" = 0 ]; then
  pass "after the switch the focus is on SWITCH! again"
else
  fail "after the switch the focus is not on SWITCH! (Enter would press the focused \"Cancel\" and end the program)"
fi
if [ $mid_saved = 1 ]; then
  pass "mid-switch screenshot: $out/demo-switch.png"
  blocks=$(runs_of_blocks "$out/demo-mid.png")
  [ "$blocks" -ge 5 ] && pass "the progress bar is segmented ($blocks blocks at mid-switch)" ||
    fail "the progress bar is smooth: $blocks run(s) of the highlight colour at mid-switch, the template wants separate blocks"
  sw=$(status_width "$out/demo-mid.png")
  is_text "$sw" "Switching..." && pass "mid-switch status \"Switching...\"" || fail "mid-switch status is $sw px wide"
  [ "$(differ "$out/demo-mid.png" "$out/demo-done.png" "$(rect switch)")" -gt 0 ] &&
    pass "SWITCH! is locked during the switch" || fail "SWITCH! looks the same during the switch as after it"
else
  fail "no screenshot with the bar half full"
fi
echo "the switch took about $elapsed ms"
# The path field read back (click into it, select all, copy) goes into the
# comment of the screenshots that show it, where tests/docs/check_docs.sh
# looks for a user's path.
shown=$(path_field_text)
[ "$shown" = "$demo_hexfile" ] && pass "the demo's path field shows $shown" ||
  fail "the demo's path field holds \"$shown\", typed \"$demo_hexfile\""
for shot in demo-chosen-framed demo-switch demo-done-framed; do
  if [ -f "$out/$shot.png" ]; then
    mogrify -set comment "path field: $shown" "$out/$shot.png"
    echo "screenshot: $out/$shot.png (path field: $shown)"
  fi
done
key Escape
rc=$(wait_exit "$pid")
[ "$rc" = 0 ] && pass "the demo ends on Esc with 0" || fail "demo exit code $rc"

echo "artifacts: $out"
if [ $failures -ne 0 ]; then
  echo "$failures X server check(s) failed" >&2
  exit 1
fi
echo "X server checks passed"
