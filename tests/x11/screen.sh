# Shared by the suites that drive a real window on an X server
# (tests/x11/run.sh on Linux, tests/wine/run-demo.sh and check-zip.sh under
# Wine): verdicts, background processes, Xvfb, and reading screenshots.
# Sourced, not run. The caller sets `set -euo pipefail`.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
die() { echo "FAIL: $*" >&2; exit 1; }

# Processes started in the background; screen_stop_all ends them.
pids=()
screen_stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# Starts Xvfb on a free display number, which it reports itself, with its log
# in DIR; exports DISPLAY.
start_xvfb() { # DIR
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 9>"$1/display" >"$1/xvfb.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || die "Xvfb did not start: $(cat "$1/xvfb.log")"
  DISPLAY=:$(head -1 "$1/display")
  export DISPLAY
}

# Dialog units to pixels, with the base units of the dialog font (base_x,
# base_y, set by the caller), as the platform converts them.
dux() { echo $((($1 * base_x + 2) / 4)); }
duy() { echo $((($1 * base_y + 4) / 8)); }

key() { xdotool key --clearmodifiers "$@"; sleep 0.25; }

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
# How far (0..100) the blocks of a progress bar image reach from the left:
# the right end of its strongly saturated (highlight-coloured) pixels.
filled_percent() { # bar image
  local geometry
  geometry=$(convert "$1" -colorspace HSL -channel G -separate +channel -threshold 50% -format '%@ %w' info: 2>/dev/null)
  echo "$geometry" | awk '{ if (split($1, g, /[x+]/) < 4 || g[1] == 0) { print 0; exit }
    print int(100 * (g[3] + g[1]) / $2 + 0.5) }'
}
