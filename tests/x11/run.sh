#!/usr/bin/env bash
# The installed program and the demo under a real X server (Xvfb with the
# openbox window manager), driven as a user drives them: keyboard, the close
# box, the file dialog. Screenshots and logs go to BUILD/x11-test/.
#   tests/x11/run.sh [BUILD_DIR [PART...]]   (default: build, as scripts/test.sh
#                                              makes it; every part)
# The parts, in this order, each a file beside this one:
#   window.sh  the installed program's window: caption, size, frame, icons,
#              texts, tab order, About, Esc, the close box, the file dialog,
#              files dropped on it from another program (XDND), and all
#              that again at QT_SCALE_FACTOR=2;
#   start.sh   the installed program's command line: --version, --help and
#              a file without a display, a file given as the desktop entry
#              gives it;
#   demo.sh    the installed demo's switch: Select..., a typed path, SWITCH!,
#              the progress bar, "Done!", input and a drop given meanwhile,
#              the window's answers to _NET_WM_PING throughout, Esc.
# This file makes what both need: the package as a user has it (the build
# installed into a staging prefix), a clean session, the X server and the
# window manager, and the window's layout in pixels (drive.sh's load_layout).
# Needs: xvfb openbox xdotool xclip x11-utils imagemagick (scripts/deps.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
parts=("${@:2}")
[ ${#parts[@]} -gt 0 ] || parts=(window start demo)
for part in "${parts[@]}"; do
  case "$part" in window | start | demo) ;; *) echo "tests/x11/run.sh: no part \"$part\" (window, start, demo)" >&2; exit 2 ;; esac
done
out=$build/x11-test
rm -rf "$out"
mkdir -p "$out"

# shellcheck source=tests/x11/drive.sh
source "$here/drive.sh"
caption="Vadrell - Quenzel"
demo_caption="Vadrell - Quenzel demo"
units_helper=$build/tests/x11/x11_dialog_units
[ -x "$units_helper" ] || die "helper $units_helper not built"
drop_helper=$build/tests/x11/x11_xdnd_drop
[ -x "$drop_helper" ] || die "helper $drop_helper not built"
ping_helper=$build/tests/x11/x11_net_wm_ping
[ -x "$ping_helper" ] || die "helper $ping_helper not built"

# --- the installed program, as a user has it
prefix=$out/prefix
cmake --install "$build" --prefix "$prefix" >"$out/install.log" 2>&1 ||
  { show_log "$out/install.log"; die "cmake --install $build failed"; }
program=$prefix/bin/quenzel
demo=$prefix/bin/quenzel-demo
[ -x "$program" ] || die "no installed program at $program"
[ -x "$demo" ] || die "no installed demo at $demo"
hexfile=$source_dir/tests/fixtures/hex/table_m328.hex
[ -f "$hexfile" ] || die "no HEX fixture $hexfile"

# --- a clean session: own home, runtime and config directories
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config XDG_RUNTIME_DIR=$out/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export LANG=C.UTF-8 QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_AUTO_SCREEN_SCALE_FACTOR QT_STYLE_OVERRIDE || true

# Whatever fails, the programs' own output is shown: what they printed is
# often the reason.
finish() {
  stop_all
  if [ "$failures" -ne 0 ] && [ -s "$out/programs.log" ]; then show_log "$out/programs.log" 30; fi
}
trap finish EXIT
start_xvfb "$out"
start_logged "$out/openbox.log" openbox --sm-disable
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { show_log "$out/openbox.log"; die "openbox did not start within 10 s"; }
echo "display $DISPLAY with openbox"

# --- the template in pixels, from the dialog font on this display, and the
# status texts the demo's switch shows
load_layout "$units_helper" "Requesting HIDboot..." "Switching..." "Done!" "Failed!"
echo "dialog base units $base_x x $base_y: the window is $window_w x $window_h pixels"

# --- what the parts share
start() { # program [VARIABLE=value...]: starts it, sets $pid
  start_logged "$out/programs.log" env "${@:2}" "$1"
}
# Waits for the main window (named CAPTION, default $caption), sets $win and
# gives it the keyboard.
main_window() { # [caption]
  wait_program_window "${1:-$caption}" 10
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 0.3
}
# Esc, and the program must end with 0.
escape_ends() { # what
  key Escape
  wait_exit "$pid"
  [ "$rc" = 0 ] && pass "$1 with 0" || fail "$1: exit code $rc"
}

for part in "${parts[@]}"; do
  # shellcheck source=/dev/null
  source "$here/$part.sh"
done

echo "artifacts: $out"
if [ "$failures" -ne 0 ]; then
  echo "$failures X server check(s) failed" >&2
  exit 1
fi
echo "X server checks passed"
