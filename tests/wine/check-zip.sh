#!/usr/bin/env bash
# The Windows ZIP as a user gets it: made by cpack from a cross build,
# unpacked, checked for what it must and must not hold, and quenzel.exe
# started from the unpacked folder in a Wine prefix made for this check alone
# (nothing installed in it, no WINEPATH, none of the test runs' settings):
# the window must come up and the program end on Esc with exit code 0.
#   tests/wine/check-zip.sh [BUILD_DIR]     (default: build-windows)
# Every step that fails shows what the failing command printed.
# Needs: wine64, xvfb, xdotool, unzip (scripts/windows/toolchain.sh, scripts/deps.sh).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build-windows}" && pwd)
wine64=/usr/lib/wine/wine64
caption="Vadrell - Quenzel"

work=$(mktemp -d "${TMPDIR:-/tmp}/quenzel-zip.XXXXXX")
out=$work
# shellcheck source=tests/x11/drive.sh
source "$source_dir/tests/x11/drive.sh"
command -v unzip >/dev/null || die "unzip is missing"

# Waits up to 60 s for the prefix's wineserver (and services.exe and the rest
# with it) to end, and says what still runs if it does not.
server_gone() {
  timeout 60 wineserver -w && return 0
  pgrep -af 'wine|\.exe' >&2 || true
  return 1
}
cleanup() {
  if [ "$failures" -ne 0 ] && [ -f "$work/quenzel.log" ]; then show_log "$work/quenzel.log"; fi
  stop_all
  if [ -d "$work/prefix" ]; then
    WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" server_gone >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- the ZIP
(cd "$build" && cpack -G ZIP >"$work/cpack.log" 2>&1) || { show_log "$work/cpack.log"; die "cpack failed"; }
zip=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$work/cpack.log" | tail -1)
[ -f "$zip" ] || { show_log "$work/cpack.log"; die "cpack made no ZIP"; }
pass "$(basename "$zip"): $(stat -c %s "$zip") bytes"
unzip -q "$zip" -d "$work/unpacked" || die "cannot unpack $zip"
folders=("$work/unpacked"/*/)
[ ${#folders[@]} -eq 1 ] || die "the ZIP holds ${#folders[@]} top folders, not one"
app=${folders[0]%/}
pass "one folder: $(basename "$app")"
for f in quenzel.exe quenzel-cli.exe quenzel-demo.exe demo.hex LICENSE.txt README.txt Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
         platforms/qwindows.dll styles/qwindowsvistastyle.dll \
         libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  [ -f "$app/$f" ] || fail "the ZIP lacks $f"
done
cmp -s "$app/LICENSE.txt" "$source_dir/LICENSE" && pass "LICENSE.txt is LICENSE" || fail "LICENSE.txt differs from LICENSE"
# README.txt says what the folder is, in Windows' line ends: that no driver
# is needed, how the window and the command line start, where the licences
# are; every file and folder it names is in the folder.
readme=$app/README.txt
if [ -f "$readme" ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] && pass "README.txt has Windows' line ends" ||
    fail "README.txt: not every line ends in CR LF"
  text=$(tr -d '\r' <"$readme")
  head -1 <<<"$text" | grep -qx "Quenzel $version for Windows" && pass "README.txt names Quenzel $version" ||
    fail "README.txt's first line: $(head -1 <<<"$text")"
  for said in 'No driver is needed' 'Double-click quenzel.exe' 'quenzel-cli.exe list' 'quenzel-cli.exe switch firmware.hex' \
              'quenzel-cli.exe --help' 'LICENSE.txt' 'THIRD-PARTY.txt' 'licenses folder'; do
    grep -qF -- "$said" <<<"$text" || fail "README.txt does not say \"$said\""
  done
  named=$(grep -o '[A-Za-z0-9_-]*\.\(exe\|txt\)' <<<"$text" | sort -u)
  for f in $named licenses; do
    [ -e "$app/$f" ] || fail "README.txt names $f, which the folder lacks"
  done
  pass "README.txt: what it is, no driver, the window, the command line, the licences ($(wc -l <<<"$named") files named, each there)"
else
  fail "the ZIP lacks README.txt"
fi
# Every DLL that is not Quenzel's is named in THIRD-PARTY.txt, and every
# licence text that names is in the folder.
notice=$app/THIRD-PARTY.txt
if [ -f "$notice" ]; then
  unnamed=$(cd "$app" && find . -iname '*.dll' | sed 's|^\./||; s|/|\\|g' | while read -r dll; do
    grep -qiF "$dll" "$notice" || echo "$dll"
  done)
  [ -z "$unnamed" ] && pass "THIRD-PARTY.txt names every DLL of the folder" ||
    fail "THIRD-PARTY.txt does not name: $unnamed"
  missing=$(grep -o 'licenses\\[A-Za-z0-9_.\\-]*\.txt' "$notice" | sort -u | while read -r text; do
    [ -s "$app/${text//\\//}" ] || echo "$text"
  done)
  [ -z "$missing" ] && pass "each licence text THIRD-PARTY.txt names is in the folder" ||
    fail "licence texts missing: $missing"
  grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$app/licenses/qt/LGPL-3.0-only.txt" 2>/dev/null &&
    grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$app/licenses/GCC-runtime.txt" 2>/dev/null &&
    pass "Qt's LGPL and GCC's runtime exception are the real texts" || fail "licence texts are not what they say"
else
  fail "the ZIP lacks THIRD-PARTY.txt"
fi
test_only=$(cd "$app" && find . -iname 'cfgmgr32*' -o -iname 'test_*' -o -iname '*.a' -o -iname 'wine_*')
[ -z "$test_only" ] && pass "no test-only file" || fail "test-only files in the ZIP: $test_only"
# What the executables and DLLs of the folder import.
imports=$(cd "$app" && for f in *.exe *.dll platforms/*.dll styles/*.dll; do
  x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\tDLL Name: //p'
done | sort -fu)
[ -n "$imports" ] || die "found no imports at all"
# The command line needs no Qt: none of its imports is a Qt DLL.
cli_imports=$(x86_64-w64-mingw32-objdump -p "$app/quenzel-cli.exe" | sed -n 's/^\tDLL Name: //p')
grep -qi '^qt' <<<"$cli_imports" && fail "quenzel-cli.exe imports Qt: $(grep -i '^qt' <<<"$cli_imports" | tr '\n' ' ')" ||
  pass "quenzel-cli.exe imports no Qt DLL ($(wc -l <<<"$cli_imports") DLLs)"
cli_subsystem=$(x86_64-w64-mingw32-objdump -p "$app/quenzel-cli.exe" | sed -n 's/^Subsystem[[:space:]]*//p')
[[ $cli_subsystem == *"(Windows CUI)"* ]] && pass "quenzel-cli.exe is a console program" ||
  fail "quenzel-cli.exe is not a console program: subsystem $cli_subsystem"

# --- a fresh Wine prefix: wineboot and nothing more (Wine's offers to
# install Mono and Gecko declined)
mkdir -p "$work/tmp"
export WINEPREFIX="$work/prefix" TMPDIR="$work/tmp" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEPATH QT_QPA_PLATFORM QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH QT_STYLE_OVERRIDE || true
start=$(date +%s%3N)
(unset DISPLAY; timeout 300 "$wine64" wineboot --init </dev/null >"$work/wineboot.log" 2>&1) ||
  { show_log "$work/wineboot.log"; die "wineboot --init failed"; }
# wineboot returns while its server still runs; the server ends 3 s after it,
# stopping services.exe and the rest first. The program below starts only
# once it has gone, so that it does not meet a server that is stopping.
server_gone || die "the wineserver of the fresh prefix did not end within 60 s of wineboot"
pass "fresh Wine prefix made in $(($(date +%s%3N) - start)) ms"
# An imported DLL is in the folder or Windows' own: in the fresh prefix's
# system32, or one of the API sets (api-ms-win-*, ext-ms-*) that Windows'
# loader maps to its own DLLs.
system32="$WINEPREFIX/drive_c/windows/system32"
unknown=0
while read -r dll; do
  case "${dll,,}" in api-ms-win-* | ext-ms-*) continue ;; esac
  [ -n "$(find "$app" -maxdepth 1 -iname "$dll")" ] && continue
  [ -n "$(find "$system32" -maxdepth 1 -iname "$dll")" ] && continue
  fail "$dll is imported but neither in the ZIP nor Windows' own"
  unknown=1
done <<<"$imports"
[ $unknown = 0 ] && pass "each of the $(wc -l <<<"$imports") imported DLLs is in the ZIP or Windows' own"

# --- the command line from the unpacked folder: its help, and a list of the
# prefix's devices (none the program lists)
rc=0
(cd "$app" && timeout 120 "$wine64" quenzel-cli.exe --help >"$work/cli-help.log" 2>&1) || rc=$?
grep -q '^Exit codes:' "$work/cli-help.log" && [ "$rc" = 0 ] && pass "quenzel-cli.exe --help (exit code 0)" ||
  { show_log "$work/cli-help.log"; fail "quenzel-cli.exe --help: exit code $rc"; }
rc=0
(cd "$app" && timeout 120 "$wine64" quenzel-cli.exe list >"$work/cli-list.log" 2>"$work/cli-list.err") || rc=$?
[ "$rc" = 0 ] && [ ! -s "$work/cli-list.log" ] && grep -q 'no device attached' "$work/cli-list.err" &&
  pass "quenzel-cli.exe list: no device, exit code 0" ||
  { show_log "$work/cli-list.log"; show_log "$work/cli-list.err"; fail "quenzel-cli.exe list: exit code $rc"; }
server_gone || die "the wineserver did not end within 60 s of quenzel-cli.exe"

# --- the program, started from the unpacked folder on an X server of its own
start_xvfb "$work"
start=$(date +%s%3N)
# Wine's error messages (a DLL not found, say) go to the log, shown on failure.
start_logged "$work/quenzel.log" env -C "$app" WINEDEBUG=fixme-all "$wine64" quenzel.exe
# Wine's start in a fresh prefix comes first; a busy machine may take long.
wait_program_window "$caption" 60
pass "the window comes up $(($(date +%s%3N) - start)) ms after the start (Wine's start included)"
# No window manager: the window gets the keyboard from the X server itself.
sleep 0.5
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.3
xdotool key --clearmodifiers Escape
wait_exit "$pid"
[ "$rc" = 0 ] && pass "Esc ends quenzel.exe with exit code 0" || fail "quenzel.exe after Esc: exit code $rc"

if [ $failures -ne 0 ]; then
  echo "$failures ZIP check(s) failed" >&2
  exit 1
fi
echo "ZIP checks passed"
