# Part of tests/x11/run.sh, which sources it: the installed program's window
# as a user meets it, at scale 1 and at QT_SCALE_FACTOR=2. Positions come from
# the template (rect, drive.sh); screenshots go to $out.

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
  read -r l r t b < <(frame_extents "$1")
  [ "$t" -gt "$b" ] || verdict+=" no title bar in the frame ($l $r $t $b);"
  [ "$b" -eq "$l" ] && [ "$r" -eq "$l" ] || verdict+=" not a dialog frame: borders $l $r $b, a handle at the bottom;"
  if [ -z "$verdict" ]; then
    pass "frame: title, system menu and close box, no minimize or maximize box, dialog, modal" \
      "(motif $motif; frame $l $r $t $b)"
  else
    fail "frame:$verdict (motif $motif; allowed: $(echo $allowed))"
  fi
}

# The step icons: the right picture in each place, at 32 x 32 (times the
# scale), against the window's background.
check_icons() { # shot name
  local expect other d_ok d_other f
  for expect in step1 step2; do
    other=step1; [ $expect = step1 ] && other=step2
    crop "$1" "$(rect "icon_$expect")" "$out/icon-$expect.png"
    for f in $expect $other; do
      convert -size $((32 * scale))x$((32 * scale)) "xc:$bg" \
        \( "$source_dir/resources/icons/$f.png" -resize $((32 * scale))x$((32 * scale)) \) -composite "$out/ref-$f.png"
    done
    d_ok=$(rmse "$out/icon-$expect.png" "$out/ref-$expect.png")
    d_other=$(rmse "$out/icon-$expect.png" "$out/ref-$other.png")
    if awk -v a="$d_ok" -v b="$d_other" 'BEGIN {exit !(a < 0.08 && a < b / 2)}'; then
      pass "$2: the $expect icon shows $expect.png (RMSE $d_ok, other icon $d_other)"
    else
      fail "$2: the $expect icon does not show $expect.png (RMSE $d_ok, other icon $d_other)"
    fi
  done
}

# Text of the labels and buttons: whole, not clipped, not over anything else.
check_texts() { # shot name
  local c r x y w h ix iy iw ih advance inner
  for c in label1 label2 about rescan select switch cancel; do
    r=$(rect $c)
    read -r x y w h <<<"$r"
    advance=$(control_advance $c)
    if [ "${c#label}" != "$c" ]; then
      # A label may be wider than its template width; look up to the right edge
      # of the list below it, where nothing else is on its line but "Help/About".
      inner="$x $y $(($(right_of list) - x)) $h"
      [ $c = label1 ] && inner="$x $y $(($(rect about | cut -d' ' -f1) - x)) $h"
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
      pass "$2: \"$(control_text $c)\" whole ($iw of $advance px, in ${w}x$h)"
    fi
    unset ix iy iw ih
  done
}

# Tab walks the tab stops in template order and comes round again; after k
# presses only the controls that lose and gain the focus change (and
# SWITCH!, which shows whether it is the button that Enter presses).
check_tab_order() {
  local order=(list about rescan select switch cancel) k from to total changed inside n c verdict tab_ok=1
  for k in 0 1 2 3 4 5 6; do
    shoot "$win" "$out/tab-$k.png"
    [ $k -lt 6 ] && key Tab
  done
  [ "$(differ "$out/tab-0.png" "$out/tab-6.png")" = 0 ] &&
    pass "six Tabs come back to the start (no other tab stop)" || fail "six Tabs do not come back to the start"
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
  return 0
}

# ============================================================ scale 1
echo "== the installed program: window, tab order, About, Esc"
start "$program"
main_window
name=$(xdotool getwindowname "$win")
[ "$name" = "$caption" ] && pass "caption \"$caption\"" || fail "caption is \"$name\""
read -r wx wy ww wh < <(window_rect "$win")
[ "$ww" -eq "$window_w" ] && [ "$wh" -eq "$window_h" ] &&
  pass "size ${ww}x${wh}, the template's size in dialog units" || fail "size ${ww}x${wh}, template gives ${window_w}x${window_h}"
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
check_frame "$win"

shoot "$win" "$out/window.png"
shoot_framed "$win" "$out/window-framed.png"
echo "screenshot: $out/window-framed.png"
bg=$(convert "$out/window.png" -format '%[pixel:p{2,2}]' info:)
check_icons "$out/window.png" "scale 1"
check_texts "$out/window.png" "scale 1"
check_tab_order

# Help/About from the keyboard: one Tab, Space.
key Tab
key space
if about=$(wait_window "About Quenzel"); then
  pass "Tab, Space opens \"About Quenzel\""
  shoot "$about" "$out/about.png"
  key Return
  wait_gone "$about" && pass "Enter closes the About box" || fail "About box stays"
else
  fail "Tab, Space did not open the About box"
fi
xdotool windowactivate --sync "$win" 2>/dev/null || true
escape_ends "Esc ends the program"

echo "== the close box"
start "$program"
main_window
read -r wx wy ww wh < <(window_rect "$win")
read -r l r t b < <(frame_extents "$win")
# openbox's default theme: the close box is the right-most button of the
# title bar, about 11 px in from the frame's right edge.
xdotool mousemove $((wx + ww + r - 12)) $((wy - t / 2)) click 1
wait_exit "$pid"
[ "$rc" = 0 ] && pass "the close box ends the program with 0" || fail "close box: exit code $rc"

echo "== Select...: the file dialog, a typed path"
start "$program"
main_window
if open_file_dialog; then
  pass "Tab x3, Space opens the file dialog (\"$(xdotool getwindowname "$dialog")\")"
  sleep 0.5
  shoot "$dialog" "$out/file-dialog.png"
  xdotool type --delay 20 "$hexfile"
  sleep 0.3
  key Escape  # closes the completer's list if it is open; the dialog stays
  is_visible "$dialog" || key space
  key Return
  wait_gone "$dialog" && pass "Enter accepts the typed path" || fail "file dialog stays open"
  got=$(path_field_text "$win")
  [ "$got" = "$hexfile" ] && pass "the path field shows the typed path" || fail "path field holds \"$got\", typed \"$hexfile\""
  escape_ends "Esc from the path field ends the program"
else
  fail "no file dialog after Tab x3, Space"
  kill "$pid" 2>/dev/null || true
fi

echo "== files dropped on the window from another program (XDND)"
# The files as a file manager offers them: copies of the fixture under
# names of any case, one with a space and a non-ASCII letter (sent
# percent-encoded), and a text file.
drops=$out/drops
mkdir -p "$drops"
cp "$hexfile" "$drops/firmware.hex"
cp "$hexfile" "$drops/My Firmware ä.HEX"
echo "not a HEX file" >"$drops/notes.txt"
start "$program"
main_window
drop_on "$win" path -- "$drops/firmware.hex"
got=$(path_field_text "$win")
[ "$drop_rc" = 0 ] && [ "$got" = "$drops/firmware.hex" ] &&
  pass "a .hex file dropped on the path field fills it ($drop_said)" ||
  fail "a .hex file dropped on the path field: \"$got\" in the field ($drop_said)"
drop_on "$win" list -- "$drops/My Firmware ä.HEX"
got=$(path_field_text "$win")
[ "$drop_rc" = 0 ] && [ "$got" = "$drops/My Firmware ä.HEX" ] &&
  pass "a .HEX file with a space and an umlaut dropped on the list fills the field ($drop_said)" ||
  fail "a .HEX file dropped on the list: \"$got\" in the field ($drop_said)"
# Refused, and dropped all the same, as a careless source might: the window
# refuses the drop too, and the field keeps its file.
refused_drop() { # what [option...] -- file...
  local what=$1 got
  shift
  drop_on "$win" path --drop-anyway "$@"
  got=$(path_field_text "$win")
  case "$drop_said" in *"status refused"*"finished refused"*) ;; *) drop_rc="$drop_rc, not refused" ;; esac
  [ "$drop_rc" = 1 ] && [ "$got" = "$drops/My Firmware ä.HEX" ] &&
    pass "$what is refused over the window and on the drop ($drop_said)" ||
    fail "$what: exit $drop_rc, \"$got\" in the field ($drop_said)"
}
refused_drop "a text file" -- "$drops/notes.txt"
refused_drop "two .hex files" -- "$drops/firmware.hex" "$drops/My Firmware ä.HEX"
refused_drop "a .hex file offered only to be moved" --action move -- "$drops/firmware.hex"
[ -f "$drops/firmware.hex" ] && pass "the file offered to be moved is still there" || fail "the file offered to be moved is gone"
shoot "$win" "$out/window-dropped.png"
escape_ends "Esc after the drops ends the program"

# ============================================================ scale 2
echo "== scale factor 2"
scale=2
start "$program" QT_SCALE_FACTOR=2
main_window
read -r wx wy ww wh < <(window_rect "$win")
[ "$ww" -eq $((2 * window_w)) ] && [ "$wh" -eq $((2 * window_h)) ] &&
  pass "size ${ww}x${wh} = twice the template" || fail "size ${ww}x${wh} at scale 2, expected $((2 * window_w))x$((2 * window_h))"
shoot "$win" "$out/window-2x.png"
shoot_framed "$win" "$out/window-2x-framed.png"
echo "screenshot: $out/window-2x-framed.png"
check_icons "$out/window-2x.png" "scale 2"
# Sharp: the 64-pixel icon is drawn from the 72-pixel picture, not blown up
# from a 32-pixel one.
for f in step1 step2; do
  crop "$out/window-2x.png" "$(rect "icon_$f")" "$out/icon2-$f.png"
  convert -size 64x64 "xc:$bg" \( "$source_dir/resources/icons/$f.png" -resize 32x32 -resize 64x64 \) -composite "$out/blurred-$f.png"
  sharp=$(rmse "$out/icon2-$f.png" "$out/ref-$f.png")
  blurred=$(rmse "$out/icon2-$f.png" "$out/blurred-$f.png")
  awk -v a="$sharp" -v b="$blurred" 'BEGIN {exit !(a < b)}' &&
    pass "scale 2: the $f icon is sharp (RMSE to the 64 px picture $sharp, to a blown-up 32 px one $blurred)" ||
    fail "scale 2: the $f icon is blurred (RMSE $sharp to 64 px, $blurred to blown-up 32 px)"
done
check_texts "$out/window-2x.png" "scale 2"
escape_ends "scale 2: Esc ends the program"
scale=1
