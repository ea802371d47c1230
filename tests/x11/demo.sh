# Part of tests/x11/run.sh, which sources it: the installed demo's switch as
# a user makes it: Select..., a path typed into the file dialog, SWITCH! with
# Enter, the progress bar, "Done!", and what an impatient user presses (and
# drops) meanwhile. Its screenshots go into the README, so the file comes from where
# a user keeps it: a home folder. As root the demo runs in a mount namespace
# of its own with a tmpfs over /home holding a copy of the fixture, and
# nothing on the machine changes; otherwise it takes the fixture where it is.

echo "== the demo: Select..., SWITCH! with Enter, progress to \"Done!\""
user_hexfile=/home/alex/Downloads/gamepad-firmware.hex
if [ "$(id -u)" -eq 0 ] && unshare --mount sh -c 'mount -t tmpfs none /home' 2>/dev/null; then
  demo_hexfile=$user_hexfile
  start_logged "$out/programs.log" unshare --mount sh -c 'mount -t tmpfs -o mode=755 home /home &&
    mkdir -p "${1%/*}" && cp "$2" "$1" && exec "$3"' sh "$demo_hexfile" "$hexfile" "$demo"
  echo "the demo's file: $demo_hexfile (a tmpfs over /home in the demo's own mount namespace)"
else
  demo_hexfile=$hexfile
  start "$demo"
  echo "the demo's file: $demo_hexfile (not root, or no unshare: the screenshots show the build tree's path)"
fi
main_window "$demo_caption"
pass "the demo's caption is \"$demo_caption\""
shoot "$win" "$out/demo-start.png"
has_ink "$out/demo-start.png" list && pass "the demo lists its adapter" || fail "the demo's list is empty"
open_file_dialog || die "the demo's file dialog did not open"
sleep 0.5
# The dialog offers the demo's own file; a typed path replaces it.
key ctrl+a
xdotool type --delay 20 "$demo_hexfile"
sleep 0.3
key Escape  # closes the completer's list if it is open; the dialog stays
is_visible "$dialog" || die "Esc closed the demo's file dialog"
key Return
wait_gone "$dialog" || die "the demo's file dialog stays open"
shoot "$win" "$out/demo-chosen.png"
shoot_framed "$win" "$out/demo-chosen-framed.png"
has_ink "$out/demo-chosen.png" path && pass "the path field is filled" || fail "the path field is empty"

# The focus is on Select...; one Tab to SWITCH!, Enter.
key Tab
shoot "$win" "$out/demo-before.png"
[ "$(status_width "$out/demo-before.png")" = 0 ] && pass "no status before the switch" || fail "status shown before the switch"
# A window manager's ping, over and over through the whole switch: the
# window must answer each within a second, or a desktop would call it hung.
"$ping_helper" "$win" 60 >"$out/ping-during-the-switch.log" 2>&1 &
ping_pid=$!
xdotool key --clearmodifiers Return
# What an impatient user does once the upload runs (the bar is half full):
# Space, a click on SWITCH!, Enter, and a HEX file dragged from a file
# manager and dropped on the path field. Every control, "Cancel" too, is
# locked and the window drops its input; none of it may act, during the
# switch or once it has ended. A second switch after it would show its first
# status again. The window answers the drag during the switch and must
# refuse it and its drop (dropped even so).
demo_drops=$out/demo-drops
mkdir -p "$demo_drops"
cp "$hexfile" "$demo_drops/dropped-during-the-switch.hex"
read -r client_x client_y _ _ < <(client_area "$win")
read -r path_x path_y path_w path_h < <(rect path)
impatient=0
second_switch=0
during_switch() { # fill status-width
  if [ $impatient = 0 ] && [ $mid_saved = 1 ]; then
    xdotool key --clearmodifiers space
    click_control "$win" switch
    xdotool key --clearmodifiers Return
    xdotool mousemove 0 0
    "$drop_helper" --drop-anyway --timeout 30 $((client_x + path_x + path_w / 2)) $((client_y + path_y + path_h / 2)) \
      "$demo_drops/dropped-during-the-switch.hex" >"$out/drop-during-the-switch.log" 2>&1 &
    drop_pid=$!
    impatient=1
  fi
  if [ $impatient = 1 ] && is_text "$2" "Requesting HIDboot..."; then second_switch=1; fi
}
watch_switch "$win"
unset -f during_switch
kill -TERM "$ping_pid" 2>/dev/null || true
wait "$ping_pid" || true
pinged=$(cat "$out/ping-during-the-switch.log")
read -r _ _ _ ping_answered _ ping_longest _ <<<"$pinged"
if [ "${ping_answered:-0}" -ge 20 ] && [ "${ping_longest:-99999}" -lt 1000 ]; then
  pass "the window answered every _NET_WM_PING during the switch within a second ($pinged)"
else
  fail "the window did not answer _NET_WM_PING within a second during the switch ($pinged)"
fi
# The longest status text, shown while the adapter restarts, is seen whole.
requesting=0
for sw in "${seen[@]:1}"; do is_text "$sw" "Requesting HIDboot..." && requesting=1; done
[ $requesting = 1 ] && pass "status \"Requesting HIDboot...\" seen whole (${text_width[Requesting HIDboot...]} px in the font)" ||
  fail "status \"Requesting HIDboot...\" (${text_width[Requesting HIDboot...]} px in the font) not seen whole: widths ${seen[*]:1}"
switch_verdicts "$win"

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
if [ $impatient = 1 ]; then
  drop_rc=0
  wait "$drop_pid" || drop_rc=$?
  drop_said=$(paste -sd ';' "$out/drop-during-the-switch.log" | sed 's/;/; /g')
  case "$drop_said" in
  *"status refused"*"finished refused"*) pass "a file dropped during the switch is refused, over the window and on the drop ($drop_said)" ;;
  *) fail "a file dropped during the switch: exit $drop_rc ($drop_said)" ;;
  esac
fi
# After the switch Enter must press SWITCH! again, not "Cancel": the focus is
# back where it was, on SWITCH! (both buttons look as they did before).
if [ "$(differ "$out/demo-done.png" "$out/demo-before.png" "$(rect switch)")" = 0 ] &&
   [ "$(differ "$out/demo-done.png" "$out/demo-before.png" "$(rect cancel)")" = 0 ]; then
  pass "after the switch the focus is on SWITCH! again"
else
  fail "after the switch the focus is not on SWITCH! (Enter would press the focused \"Cancel\" and end the program)"
fi
# Segmented, not smooth: along the middle of the bar the blocks drawn so far
# are separate runs of the highlight colour.
runs_of_blocks() { # shot
  local x y w h
  read -r x y w h <<<"$(grow "$(rect progress)" -3)"
  convert "$1" -crop "${w}x1+${x}+$((y + h / 2))" +repage -colorspace HSL -channel G -separate +channel \
    -threshold 50% -depth 8 txt:- | awk 'NR > 1 { on = ($0 ~ /#FFFFFF|gray\(255\)/); if (on && !was) n++; was = on } END { print n + 0 }'
}
if [ $mid_saved = 1 ]; then
  pass "mid-switch screenshot: $out/demo-switch.png"
  blocks=$(runs_of_blocks "$out/demo-mid.png")
  [ "$blocks" -ge 5 ] && pass "the progress bar is segmented ($blocks blocks at mid-switch)" ||
    fail "the progress bar is smooth: $blocks run(s) of the highlight colour at mid-switch, the template wants separate blocks"
  [ "$(differ "$out/demo-mid.png" "$out/demo-done.png" "$(rect switch)")" -gt 0 ] &&
    pass "SWITCH! is locked during the switch" || fail "SWITCH! looks the same during the switch as after it"
fi
# The path field read back goes into the comment of the screenshots that show
# it (the click puts the focus into the field; Esc then ends the demo).
shown=$(path_field_text "$win")
[ "$shown" = "$demo_hexfile" ] && pass "the demo's path field shows $shown" ||
  fail "the demo's path field holds \"$shown\", typed \"$demo_hexfile\""
comment_shots "$shown" demo-chosen-framed demo-switch demo-done-framed
# Once the switch is over the same drop is taken.
drop_on "$win" path -- "$demo_drops/dropped-during-the-switch.hex"
shown=$(path_field_text "$win")
[ "$drop_rc" = 0 ] && [ "$shown" = "$demo_drops/dropped-during-the-switch.hex" ] &&
  pass "after the switch the drop is taken ($drop_said)" ||
  fail "after the switch the drop: exit $drop_rc, \"$shown\" in the field ($drop_said)"
escape_ends "the demo ends on Esc"
