#!/usr/bin/env bash
# Builds the HEX loader's libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time, FUZZ_SECONDS
# (default 60), in FUZZ_JOBS processes (default 1, more use libFuzzer's fork
# mode). Exits non-zero when the fuzzer finds a failing input; the
# input is left in build-fuzz/hexfile/. Without clang++ it says so and passes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$root/build-fuzz/hexfile
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: HEX loader fuzzing not run"
  exit 0
fi

mkdir -p "$out/corpus"
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Werror -I"$root/src" \
  "$root/src/firmware/hexfile.cpp" "$root/src/ui/uitext.cpp" \
  "$here/boxes.cpp" "$here/fuzz_hexfile.cpp" \
  -o "$out/fuzz_hexfile"

# Each input is written to a file: keep those files in memory where possible.
base=$out
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/quenzel-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-fork="$jobs"); fi
# New inputs go to the build's corpus; the committed seeds are only read.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
TMPDIR=$scratch \
"$out/fuzz_hexfile" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -dict="$here/hex.dict" -artifact_prefix="$out/" -print_final_stats=1 "${parallel[@]}" \
  "$out/corpus" "$here/corpus"
