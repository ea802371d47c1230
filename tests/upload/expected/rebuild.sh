#!/usr/bin/env bash
# Rebuilds what the simulated flash must hold after uploading a HEX fixture:
# the image as srecord's srec_cat reads it, erased bytes (0xFF) around it,
# from address 0 up to the end rounded to the page size used by the test.
# The results are committed; run this only after a fixture changed.
set -euo pipefail
cd "$(dirname "$0")"
hex=../../fixtures/hex

flash() {  # flash NAME ROUNDED_END
  srec_cat "$hex/$1.hex" -Intel -fill 0xFF 0 "$2" -o "$1.bin" -Binary
}

flash table_m328 0x7180  # pages of 128
flash uart_m168 0x0180   # pages of 128
flash gaps 0x7100        # pages of 256
ls -l ./*.bin
