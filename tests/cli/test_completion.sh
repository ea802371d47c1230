#!/bin/bash
# The bash completion of quenzel-cli, as bash runs it: commands, options,
# the rows, IDs, ports and paths that `quenzel-cli list` prints (from the
# program being completed: a stand-in here, with two identical adapters at
# two ports), and Intel HEX files with the folders to look in.
# Usage: test_completion.sh COMPLETION_FILE
set -u
completion=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1" >&2; failed=1; }

cat >"$work/quenzel-cli" <<'STUB'
#!/bin/sh
[ "$1" = list ] || exit 2
printf '1\t16C0:27DC\tVadrell\tVadrell Controller Adapter\tadapter\t1-1.2\t/dev/hidraw3\n'
printf '2\t16C0:27DC\tVadrell\tVadrell Controller Adapter\tadapter\t1-1.3\t/dev/hidraw5\n'
printf '3\t16C0:05DF\tVadrell Boot\tHIDBoot\tbootloader\t\t/dev/hidraw7\n'
STUB
chmod +x "$work/quenzel-cli"
mkdir -p "$work/files/firmware" "$work/files/old.hex.d"
touch "$work/files/pad.hex" "$work/files/PAD2.HEX" "$work/files/stick.ihx" "$work/files/notes.txt" \
  "$work/files/pad.hex.bak"

# Completes the words given (the last is the one under the cursor, split as
# bash splits a line: "--port=1" is "--port" "=" "1") and prints COMPREPLY
# sorted, one per line.
complete_words() {
  (
    cd "$work/files" || exit 1
    # shellcheck source=/dev/null
    source "$completion"
    COMP_WORDS=("$work/quenzel-cli" "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _quenzel_cli
    printf '%s\n' "${COMPREPLY[@]}" | grep -v '^$' | sort
  )
}

check() {
  local what=$1 expected=$2
  shift 2
  local got
  got=$(complete_words "$@")
  if [ "$got" = "$(printf '%b' "$expected")" ]; then
    pass "$what"
  else
    fail "$what: completing '$*' gave '$got', not '$(printf '%b' "$expected")'"
  fi
}

check "the commands" '--help\n--version\n-h\nhelp\nlist\nswitch' ''
check "a command's start" 'switch' sw
check "the options before a command" '--help\n--version' --
check "list's options" '--all\n--json' list --
check "switch's options" '--\n--device\n--id\n--ignore-checksum\n--path\n--port\n--repeat\n--verbose\n--wait' \
  switch pad.hex --
check "switch's options by their start" '--path\n--port' switch pad.hex --p
check "HEX files and folders" 'PAD2.HEX\nfirmware\nold.hex.d\npad.hex\nstick.ihx' switch ''
check "HEX files by their start" 'pad.hex' switch pa
check "the ports list prints" '1-1.2\n1-1.3' switch pad.hex --port ''
check "a port after =" '1-1.3' switch pad.hex --port = 1-1.3
check "a port right after =" '1-1.2\n1-1.3' switch pad.hex --port =
check "the paths list prints" '/dev/hidraw3\n/dev/hidraw5\n/dev/hidraw7' switch pad.hex --path ''
check "the rows" '1\n2\n3' switch pad.hex --device ''
check "the IDs, the bootloader's among them" '16C0:05DF\n16C0:27DC' switch pad.hex --id ''
check "no guess at --wait's seconds" '' switch pad.hex --wait ''

# Loaded as bash-completion loads it: for the command's name.
(source "$completion" && complete -p quenzel-cli | grep -q -- '-F _quenzel_cli') &&
  pass "registered for quenzel-cli" || fail "not registered for quenzel-cli"
exit $failed
