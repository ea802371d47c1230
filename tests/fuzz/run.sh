#!/usr/bin/env bash
# Builds the HEX loader's libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time, FUZZ_SECONDS
# (default 60), in FUZZ_JOBS processes (default 1, more use libFuzzer's fork
# mode). Inputs reach up to three of the loader's 16 KiB read blocks, from
# seeds made of the real fixtures and laid against the block ends
# (seeds.cpp), the committed small seeds in corpus/ and the dictionary.
# Exits non-zero when the fuzzer cannot be built (clang++ and libclang-rt-14-dev,
# from scripts/deps.sh), when it finds a failing input (left in
# build-fuzz/hexfile/), or when, in a single process, no input was read past
# two read blocks.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$root/build-fuzz/hexfile
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "tests/fuzz/run.sh: clang++ not found, so the HEX loader's fuzzer cannot be built;" \
       "install clang and libclang-rt-14-dev (bash scripts/deps.sh)" >&2
  exit 1
fi

rm -rf "$out/seeds"
mkdir -p "$out/corpus" "$out/seeds" "$out/obj"
# Only the loader is instrumented for libFuzzer's coverage; the target and its
# plain reading only get the sanitizers, so that each input costs less.
flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -fno-sanitize-recover=all
       -Wall -Wextra -Werror -I"$root/src")
build() {
  clang++ "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined \
    -c "$root/src/firmware/hexfile.cpp" -o "$out/obj/hexfile.o" &&
  clang++ "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined \
    -c "$root/src/firmware/fileport_posix.cpp" -o "$out/obj/fileport.o" &&
  clang++ "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined \
    -c "$root/src/ui/uitext.cpp" -o "$out/obj/uitext.o" &&
  clang++ "${flags[@]}" -fsanitize=address,undefined -c "$here/boxes.cpp" -o "$out/obj/boxes.o" &&
  clang++ "${flags[@]}" -fsanitize=address,undefined \
    -c "$here/fuzz_hexfile.cpp" -o "$out/obj/fuzz_hexfile.o" &&
  clang++ -fsanitize=fuzzer,address,undefined "$out/obj/hexfile.o" "$out/obj/fileport.o" "$out/obj/uitext.o" \
    "$out/obj/boxes.o" "$out/obj/fuzz_hexfile.o" -o "$out/fuzz_hexfile"
}
if ! build; then
  echo "tests/fuzz/run.sh: the HEX loader's fuzzer could not be built (clang++ above;" \
       "libFuzzer comes with libclang-rt-14-dev, see scripts/deps.sh)" >&2
  exit 1
fi
# The seeds' maker also tells the longest input: three read blocks.
if ! clang++ -std=c++17 -O1 -Wall -Wextra -Werror -I"$root/src" "$here/seeds.cpp" -o "$out/seeds-maker" ||
   ! max_len=$("$out/seeds-maker" "$root/tests/fixtures/hex" "$out/seeds"); then
  echo "tests/fuzz/run.sh: the large seeds could not be made" >&2
  exit 1
fi

# Each input is written to a file: keep those files in memory where possible.
base=$out
if [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/quenzel-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
parallel=()
if [ "$jobs" -gt 1 ]; then parallel=(-fork="$jobs"); fi
# New inputs go to the build's corpus; the seeds are only read.
log=$out/fuzz.log
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
TMPDIR=$scratch \
"$out/fuzz_hexfile" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -dict="$here/hex.dict" -artifact_prefix="$out/" -print_final_stats=1 "${parallel[@]}" \
  "$out/corpus" "$out/seeds" "$here/corpus" 2>&1 | tee "$log" || status=$?
if [ "$status" -ne 0 ]; then
  exit "$status"
fi

# The target prints how far its inputs were read; in fork mode each process
# prints its own, into logs of its own, so this check is for one process.
if [ "$jobs" -le 1 ]; then
  reach=$(grep -a '^hexfile fuzz reach:' "$log" | tail -n 1 || true)
  past_two=$(sed -n 's/.* \([0-9][0-9]*\) past [0-9]* (two).*/\1/p' <<<"$reach")
  if [ -z "$past_two" ] || [ "$past_two" -eq 0 ]; then
    echo "tests/fuzz/run.sh: no input was read past two of the loader's read blocks" \
         "(${reach:-no reach line})" >&2
    exit 1
  fi
fi
