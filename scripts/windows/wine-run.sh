#!/usr/bin/env bash
# Runs a Windows program (a cross-built test or the program itself) under Wine
# and exits with its exit code. cmake/mingw-w64-x86_64.cmake makes this the
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest starts every test .exe through it.
#
# Usage: scripts/windows/wine-run.sh [OPTIONS] [--] PROGRAM.exe [ARGS...]
#        scripts/windows/wine-run.sh --prepare
#   --platform windows|offscreen  Qt platform plugin [QUENZEL_WINE_PLATFORM, else
#                                 QT_QPA_PLATFORM if windows, offscreen or
#                                 minimal, else windows when DISPLAY is set,
#                                 else offscreen]
#   --xvfb                        start an X server for this run (xvfb-run -a),
#                                 for the windows platform without a DISPLAY
#                                 [QUENZEL_WINE_XVFB=1]
#   --prepare                     only make the Wine prefix, if it is missing
#   --print-prefix                print the Wine prefix's folder
#   --file FILE 'C:\PATH'          copy FILE into this run's prefix as
#                                 C:\PATH first (folders made as needed);
#                                 may be given more than once
#
# The Wine prefix: made once (wineboot, 10 to 15 s) in the cache folder,
# $QUENZEL_WINDOWS_CACHE/wine-prefix-<Wine version>-<hash of its registry
# settings> (about 700 MB), and never run in. Every run gets its own copy
# beside it (runs/run-<pid>-*): hard links but for the registry and a few
# text files (2 MB, a tenth of a second), with its own wineserver. The copy and its server go
# when the run ends; the folder of a run that was killed outright goes at the
# start of a later one. Runs therefore do not see each other, ctest -j can
# start many at once, and stopping the server at the end (wineserver -k, then
# -w) harms no other run: a wineserver that outlived its program would hold
# ctest's output pipes open and stall the test. The user folders (Desktop,
# Documents, ...) are folders of the prefix, not links to $HOME. A run costs
# about 1.5 s besides the program's own time (Wine's start, then about 0.7 s
# for wineserver -k to stop services.exe and the rest).
#
# DLLs: the program's own folder, then Qt's bin folder and MinGW's runtime
# (libstdc++, libgcc_s, winpthread) through WINEPATH, taken from
# QUENZEL_WINDOWS_DLL_PATH or the cache's windows-env.sh.
#
# Environment: Wine passes no QT_* variable to Windows programs; it hands on a
# WINE-prefixed one without the prefix (WINEQT_QPA_PLATFORM becomes
# QT_QPA_PLATFORM). So the platform goes in as WINEQT_QPA_PLATFORM, and every
# other QT_* variable of the caller (QT_LOGGING_RULES, QT_DEBUG_PLUGINS, ...)
# is handed on as WINEQT_*; those naming Linux plugins, themes or paths
# (QT_QPA_PLATFORMTHEME, QT_PLUGIN_PATH, ...) are not.
#
# System DLLs of the tests (QUENZEL_WINE_SYSTEM_DLLS, a ':'-separated list of
# files, such as the cfgmgr32.dll of tests/wine, which has a function Wine 8.0
# lacks and hidapi needs): each is copied into this run's
# C:\windows\system32 under its own name, where the programs load system
# DLLs from, and Wine is told to load it in place of its own (NAME=n,b). A DLL
# beside the program gets no such override, as on Windows none is needed.
# QUENZEL_WINE_OVERRIDES adds entries of the caller's own to WINEDLLOVERRIDES
# (e.g. "hid=n,b" for a test that plants a hid.dll beside a program).
#
# WINEDEBUG is -all unless QUENZEL_WINEDEBUG says otherwise.
set -euo pipefail

cache="${QUENZEL_WINDOWS_CACHE:-$HOME/.cache/quenzel-windows}"
wine64=/usr/lib/wine/wine64
wine_fonts=/usr/share/wine/fonts

die() { printf 'wine-run.sh: %s\n' "$*" >&2; exit 125; }

platform="${QUENZEL_WINE_PLATFORM:-}"
xvfb="${QUENZEL_WINE_XVFB:-0}"
prepare=0
print_prefix=0
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --platform) [ $# -ge 2 ] || die "--platform needs a value"; platform="$2"; shift 2 ;;
    --platform=*) platform="${1#--platform=}"; shift ;;
    --xvfb) xvfb=1; shift ;;
    --prepare) prepare=1; shift ;;
    --print-prefix) print_prefix=1; shift ;;
    --file)
      [ $# -ge 3 ] || die "--file needs a file and a C:\\ path"
      case "$3" in [Cc]:\\*) ;; *) die "--file: $3 is not a path on drive C:" ;; esac
      [ -f "$2" ] || die "--file: no such file $2"
      files+=("$2" "$3"); shift 3 ;;
    --) shift; break ;;
    -*) die "unknown option $1" ;;
    *) break ;;
  esac
done

[ -x "$wine64" ] || die "$wine64 is missing: run scripts/windows/toolchain.sh"
command -v wineserver >/dev/null || die "wineserver is missing: run scripts/windows/toolchain.sh"

wine_version="$("$wine64" --version 2>/dev/null | sed -n 's/^wine-\([^ ]*\).*/\1/p')"
[ -n "$wine_version" ] || die "cannot tell Wine's version"

# Registry settings of the prefix: key, value name, type, data.
#  - a crashing test ends (with the exception code's low byte as its exit
#    code, 5 for an access violation) instead of waiting on a dialog;
#  - no sound devices are probed;
#  - windows are not left to an X window manager: without one (Xvfb) Wine
#    otherwise waits 2 s for the manager's answer whenever a window is
#    hidden or destroyed, which is 2 s on every test that shows a window;
#  - Courier New, Qt's fixed-pitch font on Windows, which Wine does not ship,
#    is drawn with Liberation Mono, made to its metrics (fonts-liberation2);
#    without it Wine's font mapper picks a proportional serif face.
registry=(
  'HKCU\Software\Wine\WineDbg' ShowCrashDialog REG_DWORD 0
  'HKCU\Software\Wine\Drivers' Audio REG_SZ ''
  'HKCU\Software\Wine\X11 Driver' Managed REG_SZ N
  'HKCU\Software\Wine\Fonts\Replacements' 'Courier New' REG_SZ 'Liberation Mono'
)
# The key names the settings and the way the prefix is made (its recipe
# number goes up whenever what make_template makes changes).
template_key="$(printf '%s\n' "recipe 3" "${registry[@]}" | sha256sum | cut -c1-8)"
template="${QUENZEL_WINE_TEMPLATE:-$cache/wine-prefix-$wine_version-$template_key}"

# Never let Wine offer to download Mono or Gecko, nor write menu entries and
# file associations into $HOME.
base_overrides="mscoree,mshtml=;winemenubuilder.exe=d"

# Waits up to SECONDS for the wineserver of WINEPREFIX (and with it
# services.exe and the rest) to end; says what still runs if it does not.
wait_server_gone() { # seconds
  timeout "$1" wineserver -w && return 0
  printf 'wine-run.sh: the wineserver of %s did not end within %s s; still running:\n' "$WINEPREFIX" "$1" >&2
  pgrep -af 'wine|\.exe' >&2 || true
  return 1
}

# Whether a registry file of a prefix (user.reg, system.reg) has value NAME
# under KEY (without the hive, e.g. Software\Wine\Drivers).
registry_has() { # file key name
  KEY="$2" NAME="$3" awk '
    BEGIN { key = tolower(ENVIRON["KEY"]); name = ENVIRON["NAME"] }
    /^\[/ { k = substr($0, 2, index($0, "]") - 2); gsub(/\\\\/, "\\", k); inside = (tolower(k) == key); next }
    inside && index($0, "\"" name "\"=") == 1 { found = 1; exit }
    END { exit !found }' "$1"
}

# Makes the template prefix. Each step's output goes to $template.log; a
# step that fails prints the end of it, so that the reason shows.
make_template() {
  mkdir -p "$(dirname "$template")"
  exec 8>"$template.lock"
  flock 8
  if [ -f "$template/.ready" ]; then
    exec 8>&-
    return 0
  fi
  local tmp="$template.tmp.$$" log="$template.log" start end
  rm -rf "$tmp" "$template"
  mkdir -p "$tmp"
  : >"$log"
  start=$(date +%s.%N)
  (
    export WINEPREFIX="$tmp" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="$base_overrides"
    unset DISPLAY
    step_failed() { # what
      printf 'wine-run.sh: %s failed; the end of %s:\n' "$1" "$log" >&2
      tail -n 30 "$log" >&2
      wineserver -k >/dev/null 2>&1 || true
      wait_server_gone 30 || true
      rm -rf "$tmp"
      exit 125
    }
    # One wineserver for the whole making, persistent (-p) until the
    # wineserver -k below. Left to itself, a server ends 3 s after its last
    # program, stopping services.exe and the other programs wineboot started
    # first, and a program started meanwhile (the next reg add) meets a
    # server that is going away: on a busy machine such a reg add failed.
    # With -p no step meets a server that is starting or stopping; -p
    # returns once the server takes connections.
    echo "== wineserver -p" >>"$log"
    wineserver -p >>"$log" 2>&1 || step_failed "starting the wineserver"
    echo "== wineboot --init" >>"$log"
    timeout 300 "$wine64" wineboot --init </dev/null >>"$log" 2>&1 || step_failed "wineboot --init"
    local i try
    for ((i = 0; i < ${#registry[@]}; i += 4)); do
      # Up to three tries, a second apart, each one's output in the log.
      for try in 1 2 3; do
        echo "== reg add ${registry[i]} ${registry[i + 1]} (try $try)" >>"$log"
        timeout 60 "$wine64" reg add "${registry[i]}" /v "${registry[i + 1]}" /t "${registry[i + 2]}" \
          /d "${registry[i + 3]}" /f </dev/null >>"$log" 2>&1 && continue 2
        sleep 1
      done
      step_failed "reg add ${registry[i]} ${registry[i + 1]}"
    done
    # The server writes the registry into user.reg and system.reg as it ends.
    echo "== wineserver -k" >>"$log"
    wineserver -k >>"$log" 2>&1 || step_failed "stopping the wineserver"
    wait_server_gone 60 || step_failed "waiting for the wineserver to end"
  )
  # What the steps wrote is in the prefix's registry files.
  local i
  for ((i = 0; i < ${#registry[@]}; i += 4)); do
    registry_has "$tmp/user.reg" "${registry[i]#HKCU\\}" "${registry[i + 1]}" ||
      { rm -rf "$tmp"; die "the prefix's user.reg lacks ${registry[i]} ${registry[i + 1]} after reg add (log: $log)"; }
  done
  # The name of the server's socket folder; every run makes its own.
  rm -f "$tmp/wineserver"
  # wineboot links Desktop, Documents, Downloads and the like to $HOME: plain
  # folders instead, so that what a program saves there stays in the run.
  local link
  while IFS= read -r -d '' link; do
    rm "$link"
    mkdir "$link"
  done < <(find "$tmp/drive_c/users" -type l -print0)
  # Wine's own fonts (fonts-wine), Tahoma above all, which the dialog font
  # "MS Shell Dlg" stands for: Debian's Wine 8.0 looks for them in
  # "<data dir>\../fonts", a path its file lookup does not resolve, and so
  # never loads them; the windows platform then draws every dialog in a serif
  # face. Wine loads what C:\windows\Fonts holds, so they are linked there.
  local font
  for font in "$wine_fonts"/*.ttf "$wine_fonts"/*.fon; do
    [ -f "$font" ] && ln -s "$font" "$tmp/drive_c/windows/Fonts/"
  done
  [ -e "$tmp/drive_c/windows/Fonts/tahoma.ttf" ] || die "no tahoma.ttf in $wine_fonts (Debian package fonts-wine)"
  [ -f "$tmp/system.reg" ] || die "wineboot made no prefix in $tmp"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f s\n", e - s }' >"$tmp/.ready"
  mv "$tmp" "$template"
  printf 'wine-run.sh: made the Wine prefix %s in %s\n' "$template" "$(cat "$template/.ready")" >&2
  exec 8>&-
}

if [ "$print_prefix" -eq 1 ]; then
  printf '%s\n' "$template"
  exit 0
fi
if [ ! -f "$template/.ready" ]; then
  make_template
fi
[ "$prepare" -eq 0 ] || exit 0

[ $# -ge 1 ] || die "no program given"
program="$1"; shift
[ -f "$program" ] || die "no such program: $program"
program="$(cd "$(dirname "$program")" && pwd)/$(basename "$program")"

if [ "$xvfb" = "1" ]; then
  file_args=()
  for ((i = 0; i < ${#files[@]}; i += 2)); do file_args+=(--file "${files[i]}" "${files[i + 1]}"); done
  command -v xvfb-run >/dev/null || die "xvfb-run is missing (Debian package xvfb)"
  # Our own X server for this run; the windows platform then draws there.
  exec env QUENZEL_WINE_XVFB=0 QUENZEL_WINE_PLATFORM="${platform:-windows}" \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" ${file_args[@]+"${file_args[@]}"} -- "$program" "$@"
fi

# The platform: --platform, else QUENZEL_WINE_PLATFORM, else the caller's
# QT_QPA_PLATFORM when a Windows Qt has it (a test's ENVIRONMENT property
# QT_QPA_PLATFORM=offscreen thus works as on Linux), else windows with an X
# server and offscreen without.
if [ -z "$platform" ]; then
  case "${QT_QPA_PLATFORM:-}" in
    windows|offscreen|minimal) platform="$QT_QPA_PLATFORM" ;;
    *) if [ -n "${DISPLAY:-}" ]; then platform=windows; else platform=offscreen; fi ;;
  esac
fi
case "$platform" in
  windows) [ -n "${DISPLAY:-}" ] || die "the windows platform needs an X server: set DISPLAY or pass --xvfb" ;;
  offscreen|minimal) ;;
  *) die "unknown platform $platform (windows, offscreen or minimal)" ;;
esac

# The DLL folders, as Windows paths on Wine's Z: drive (the Unix root).
dll_path="${QUENZEL_WINDOWS_DLL_PATH:-}"
if [ -z "$dll_path" ] && [ -f "$cache/windows-env.sh" ]; then
  # shellcheck disable=SC1091  # written by toolchain.sh
  dll_path="$(. "$cache/windows-env.sh" && printf '%s' "${QUENZEL_WINDOWS_DLL_PATH:-}")"
fi
winepath_value="$(dirname "$program")${dll_path:+:$dll_path}"
winepath_value="$(printf '%s' "$winepath_value" | awk -F: '{
  out = ""
  for (i = 1; i <= NF; i++) if ($i != "") { p = $i; gsub("/", "\\", p); out = out (out == "" ? "" : ";") "Z:" p }
  print out }')"

# The offscreen plugin finds fonts with FreeType in Qt's lib/fonts, which a
# Windows Qt does not have: it gets DejaVu (fonts-dejavu-core) unless the caller
# names a folder in QT_QPA_FONTDIR. The windows platform uses Wine's fonts.
fontdir_env=()
if [ "$platform" = offscreen ] && [ -z "${QT_QPA_FONTDIR:-}" ] && [ -d /usr/share/fonts/truetype/dejavu ]; then
  fontdir_env=("WINEQT_QPA_FONTDIR=Z:\\usr\\share\\fonts\\truetype\\dejavu")
fi

overrides="$base_overrides"
system_dlls=()
if [ -n "${QUENZEL_WINE_SYSTEM_DLLS:-}" ]; then
  IFS=: read -r -a system_dlls <<<"$QUENZEL_WINE_SYSTEM_DLLS"
fi
for dll in ${system_dlls[@]+"${system_dlls[@]}"}; do
  [ -f "$dll" ] || die "QUENZEL_WINE_SYSTEM_DLLS: no such file $dll"
  name="$(basename "$dll")"
  overrides="$overrides;${name%.[dD][lL][lL]}=n,b"
done
overrides="$overrides${QUENZEL_WINE_OVERRIDES:+;$QUENZEL_WINE_OVERRIDES}"

# This run's copy of the prefix, beside the template so that hard links work
# (a temporary folder on another file system would refuse them). Wine keeps
# its server socket under $TMPDIR/wine-XXXXXX and notes that name in the
# prefix's "wineserver" file: each run gets its own TMPDIR, and the note is not
# copied, so that nothing of a run is left outside its folder.
runs="$(dirname "$template")/runs"
mkdir -p "$runs"
stop_wine() { # run folder
  WINEPREFIX="$1/prefix" TMPDIR="$1/tmp" wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX="$1/prefix" TMPDIR="$1/tmp" wait_server_gone 30 || true
}
# Folders of runs whose script was killed outright (SIGKILL) go now.
for stale in "$runs"/run-*; do
  [ -d "$stale" ] || continue
  pid="${stale##*/run-}"; pid="${pid%%-*}"
  if ! kill -0 "$pid" 2>/dev/null; then
    stop_wine "$stale"
    rm -rf "$stale"
  fi
done
run_dir="$(mktemp -d "$runs/run-$$-XXXXXX")"
prefix="$run_dir/prefix"
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  if [ -d "$prefix" ]; then
    stop_wine "$run_dir"
  fi
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$run_dir/tmp"
cp -al "$template" "$prefix"
rm -f "$prefix/wineserver" "$prefix/.ready"
# Real copies of the files that Wine or a program may rewrite in place (the
# registry, win.ini and system.ini, setupapi's driver files), so that the
# template never changes through a hard link. The rest are DLLs and tables.
for f in "$template"/*.reg "$template"/drive_c/windows/*.ini "$template"/drive_c/windows/inf/*; do
  [ -f "$f" ] || continue
  cp --remove-destination "$f" "$prefix${f#"$template"}"
done

# The system DLLs of the tests, over the prefix's own (hard links: removed
# first, so that the template keeps its file).
for dll in ${system_dlls[@]+"${system_dlls[@]}"}; do
  target="$prefix/drive_c/windows/system32/$(basename "$dll")"
  rm -f "$target"
  cp "$dll" "$target"
done

# Files the caller wants in the prefix (--file), at their Windows paths.
for ((i = 0; i < ${#files[@]}; i += 2)); do
  target="${files[i + 1]:3}"
  target="$prefix/drive_c/${target//\\//}"
  mkdir -p "$(dirname "$target")"
  rm -f "$target"
  cp "${files[i]}" "$target"
done

# Hand on the caller's QT_* variables as WINEQT_*, but for those that name
# Linux plugins or paths, and set the platform.
wine_env=()
while IFS='=' read -r name _; do
  case "$name" in
    QT_QPA_PLATFORM|QT_QPA_PLATFORMTHEME|QT_QPA_PLATFORM_PLUGIN_PATH|QT_PLUGIN_PATH|QT_STYLE_OVERRIDE) ;;
    QT_*) wine_env+=("WINE$name=${!name}") ;;
  esac
done < <(env | grep -E '^QT_[A-Za-z0-9_]*=' || true)

# In the background and waited for, so that a TERM or INT sent to this
# script is acted on at once (bash runs a trap only after the command in the
# foreground has ended): the cleanup's wineserver -k then ends the program.
status=0
env ${wine_env[@]+"${wine_env[@]}"} ${fontdir_env[@]+"${fontdir_env[@]}"} \
  WINEPREFIX="$prefix" TMPDIR="$run_dir/tmp" WINEARCH=win64 WINEDEBUG="${QUENZEL_WINEDEBUG:--all}" \
  WINEDLLOVERRIDES="$overrides" WINEPATH="$winepath_value" WINEQT_QPA_PLATFORM="$platform" \
  "$wine64" "$program" "$@" <&0 &
wait "$!" || status=$?
exit "$status"
