#!/usr/bin/env bash
# Renders the icon PNGs from their SVG sources (needs rsvg-convert, Debian
# package librsvg2-bin). The application icon comes from quenzel-small.svg at
# 16 and 24 px and from quenzel.svg at the larger sizes; the two step icons are
# 72 x 72 RGBA.
set -euo pipefail
cd "$(dirname "$0")"
for side in 16 24; do
  rsvg-convert -w "$side" -h "$side" -o "quenzel-$side.png" quenzel-small.svg
done
for side in 32 48 256; do
  rsvg-convert -w "$side" -h "$side" -o "quenzel-$side.png" quenzel.svg
done
rsvg-convert -w 72 -h 72 -o step1.png step1.svg
rsvg-convert -w 72 -h 72 -o step2.png step2.svg
