#!/usr/bin/env bash
# Start-up and memory of quenzel against a minimal Qt dialog built the same
# way (tests/x11/minimal_dialog.cpp), in one run on one Xvfb display without a
# window manager, and of `quenzel-cli list` against quenzel showing its
# window. Each program is started RUNS times, alternately; a window's start
# is timed from fork to its first painted window (x11_startup_probe), the
# command line's from fork to its exit (bench_exit_probe), and the peak
# resident memory is the kernel's figure for the process.
#   tests/bench/startup.sh [BUILD_DIR] [RUNS]     (default: build, 15)
# Prints the medians and the two ratios; the aim is 1.2 or less on both.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
runs=${2:-15}
probe=$build/tests/x11/x11_startup_probe
exit_probe=$build/tests/bench/bench_exit_probe
program=$build/quenzel
cli=$build/quenzel-cli
minimal=$build/tests/x11/x11_minimal_dialog
for f in "$probe" "$exit_probe" "$program" "$cli" "$minimal"; do
  [ -x "$f" ] || { echo "missing $f (build the tests first)" >&2; exit 1; }
done
out=$build/bench-startup
mkdir -p "$out"
export XDG_RUNTIME_DIR=$out/runtime QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_SCALE_FACTOR || true

Xvfb -displayfd 9 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 9>"$out/display" >"$out/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$out/display")

# One warm-up start each, so that both find the libraries and fonts cached.
"$probe" "$program" >/dev/null 2>&1
"$probe" "$minimal" >/dev/null 2>&1
: >"$out/quenzel.txt"
: >"$out/minimal.txt"
: >"$out/cli.txt"
"$exit_probe" "$cli" list >/dev/null
for _ in $(seq "$runs"); do
  "$probe" "$program" 2>/dev/null >>"$out/quenzel.txt"
  "$probe" "$minimal" 2>/dev/null >>"$out/minimal.txt"
  "$exit_probe" "$cli" list >>"$out/cli.txt"
done

median() { # column file
  sort -n -k"$1" "$2" | awk -v c="$1" '{ v[NR] = $c } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
q_ms=$(median 1 "$out/quenzel.txt"); m_ms=$(median 1 "$out/minimal.txt")
q_kb=$(median 2 "$out/quenzel.txt"); m_kb=$(median 2 "$out/minimal.txt")
printf 'start to first painted window (median of %d): quenzel %.1f ms, minimal dialog %.1f ms\n' "$runs" "$q_ms" "$m_ms"
printf 'peak resident memory (median of %d):          quenzel %d KiB, minimal dialog %d KiB\n' "$runs" "$q_kb" "$m_kb"
c_ms=$(median 1 "$out/cli.txt"); c_kb=$(median 2 "$out/cli.txt")
printf 'quenzel-cli list, start to exit (median of %d): %.1f ms, peak %d KiB (quenzel to its window: %.1f ms, %d KiB)\n' \
  "$runs" "$c_ms" "$c_kb" "$q_ms" "$q_kb"
awk -v a="$q_ms" -v b="$m_ms" -v c="$q_kb" -v d="$m_kb" 'BEGIN {
  printf "ratio start-up %.2f, ratio memory %.2f (aim: 1.20 or less)\n", a / b, c / d }'
