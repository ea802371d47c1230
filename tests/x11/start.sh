# Part of tests/x11/run.sh (sourced): the installed program's command line.
# Without a display --version and --help print and end with 0, and a start
# with a file ends at once with one line that says so and names
# quenzel-cli, never with Qt's abort; with the display the file named on the
# command line, relative to the start's folder and with a space, an umlaut and
# ".ihx" in its name, is in the path field as an absolute path, started as
# the desktop entry's Exec line starts it ("Open with").

echo "== the command line: --version, --help, no display, quenzel FILE"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

rc=0
got=$("${no_display[@]}" "$program" --version 2>"$out/start-version.err") || rc=$?
[ "$rc" = 0 ] && [ "$got" = "quenzel $version" ] && [ ! -s "$out/start-version.err" ] &&
  pass "quenzel --version without a display: \"$got\", exit code 0" ||
  fail "quenzel --version without a display: exit code $rc, \"$got\", stderr: $(cat "$out/start-version.err")"

rc=0
"${no_display[@]}" "$program" --help >"$out/start-help.out" 2>"$out/start-help.err" || rc=$?
[ "$rc" = 0 ] && grep -q '^Usage: quenzel \[FILE\]$' "$out/start-help.out" && grep -q -- '--version' "$out/start-help.out" &&
  [ ! -s "$out/start-help.err" ] && pass "quenzel --help without a display: the usage, exit code 0" ||
  fail "quenzel --help without a display: exit code $rc: $(cat "$out/start-help.out" "$out/start-help.err")"

rc=0
"${no_display[@]}" timeout 10 "$program" "$hexfile" >"$out/start-nodisplay.out" 2>"$out/start-nodisplay.err" || rc=$?
said=$(cat "$out/start-nodisplay.err")
[ "$rc" = 1 ] && [ "$(wc -l <"$out/start-nodisplay.err")" = 1 ] && [[ $said == *"no display"* ]] &&
  [[ $said == *quenzel-cli* ]] && [ ! -s "$out/start-nodisplay.out" ] &&
  pass "quenzel FILE without a display: exit code 1, \"$said\"" ||
  fail "quenzel FILE without a display: exit code $rc, said: $said"

rc=0
timeout 10 "$program" --frobnicate >/dev/null 2>"$out/start-misuse.err" || rc=$?
[ "$rc" = 2 ] && grep -q 'unknown option --frobnicate' "$out/start-misuse.err" &&
  pass "an unknown option: exit code 2, named" || fail "quenzel --frobnicate: exit code $rc: $(cat "$out/start-misuse.err")"

# As a file manager starts it: the desktop entry's Exec line with %f.
entry=$prefix/share/applications/com.vadrell.Quenzel.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ $exec_line == *" %f" ]] && pass "the desktop entry takes a file: Exec=$exec_line" ||
  fail "the desktop entry's Exec line takes no file: Exec=$exec_line"
folder="$out/start files"
mkdir -p "$folder"
named="$folder/firmware ä.ihx"
cp "$hexfile" "$named"
read -r -a command <<<"${exec_line% %f}"
start_logged "$out/programs.log" env -C "$folder" PATH="$prefix/bin:$PATH" "${command[@]}" "$(basename "$named")"
main_window
got=$(path_field_text "$win")
[ "$got" = "$named" ] && pass "quenzel FILE: the path field shows \"$got\"" ||
  fail "quenzel FILE: the path field holds \"$got\", not \"$named\""
escape_ends "Esc after quenzel FILE ends the program"
