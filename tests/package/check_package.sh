#!/usr/bin/env bash
# Builds the Debian package from a finished build directory and checks it as
# a user's machine would see it: control fields and dependencies, the exact
# file list, the files unpacked into a scratch root (desktop entry, AppStream
# metainfo, icons, udev rule and the maintainer scripts that apply it, the
# MIME type, the program's libraries), whether apt can
# resolve it, and lintian.
#   check_package.sh BUILD_DIR [WORK_DIR]
set -euo pipefail

build=$(cd "$1" && pwd)
work=${2:-$build/package-test}
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
debs=("$work"/quenzel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb in $work" >&2; exit 1; }
deb=${debs[0]}
echo "package: $deb"

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(field Package)" = quenzel ] && pass "Package" || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] && pass "Version $version" || fail "Version is '$(field Version)', project is '$version'"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] && pass "Architecture" ||
  fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for dep in libqt6widgets6 libqt6gui6 libqt6core6 libudev1 qt6-qpa-plugins libc6 libstdc++6; do
  if echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$dep"; then
    pass "depends on $dep"
  else
    fail "Depends lacks $dep: $depends"
  fi
done
# The program talks to the kernel's hidraw nodes itself: no hidapi, and
# never a libusb backend, which would detach the kernel's driver.
echo "$depends" | grep -q 'libhidapi\|libusb' && fail "depends on hidapi or libusb: $depends" ||
  pass "no hidapi, no libusb"
[ -n "$(field Maintainer)" ] && [ -n "$(field Section)" ] && pass "Maintainer, Section" || fail "Maintainer or Section missing"
[ "$(field Description | wc -l)" -ge 2 ] && pass "extended description" || fail "no extended description"

# --- the exact file list (directories left out)
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort >"$work/files.txt"
sort >"$work/expected.txt" <<'LIST'
/usr/bin/quenzel
/usr/bin/quenzel-cli
/usr/bin/quenzel-demo
/usr/lib/udev/rules.d/70-quenzel.rules
/usr/share/applications/com.vadrell.Quenzel.desktop
/usr/share/doc/quenzel/changelog.gz
/usr/share/doc/quenzel/copyright
/usr/share/icons/hicolor/16x16/apps/quenzel.png
/usr/share/icons/hicolor/24x24/apps/quenzel.png
/usr/share/icons/hicolor/32x32/apps/quenzel.png
/usr/share/icons/hicolor/48x48/apps/quenzel.png
/usr/share/icons/hicolor/256x256/apps/quenzel.png
/usr/share/icons/hicolor/scalable/apps/quenzel.svg
/usr/share/man/man1/quenzel.1.gz
/usr/share/man/man1/quenzel-cli.1.gz
/usr/share/man/man1/quenzel-demo.1.gz
/usr/share/quenzel/demo.hex
/usr/share/metainfo/com.vadrell.Quenzel.metainfo.xml
/usr/share/mime/packages/com.vadrell.Quenzel.xml
LIST
if diff -u "$work/expected.txt" "$work/files.txt"; then pass "file list"; else fail "file list differs (- expected, + packaged)"; fi
# Owner root and sane modes on everything.
bad=$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || ($1 !~ /^d/ && $1 !~ /^-rw-r--r--/ && $1 !~ /^-rwxr-xr-x/)')
[ -z "$bad" ] && pass "owners and modes" || fail "owners or modes: $bad"

# --- unpacked into a scratch root
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin/quenzel
cli=$root/usr/bin/quenzel-cli
for program in "$bin" "$cli" "$root/usr/bin/quenzel-demo"; do
  name=$(basename "$program")
  [ -x "$program" ] && pass "$name is executable" || fail "$name not executable"
  file -b "$program" | grep -q 'ELF.*stripped' && ! file -b "$program" | grep -q 'not stripped' &&
    pass "$name stripped" || fail "$name not stripped: $(file -b "$program")"
  missing=$(ldd "$program" | grep 'not found' || true)
  [ -z "$missing" ] && pass "$name: all libraries resolve" || fail "$name: unresolved libraries: $missing"
done
ldd "$bin" | grep -q 'libudev\.so\.1' && pass "linked to libudev.so.1" || fail "not linked to libudev"
ldd "$bin" | grep -q 'libhidapi\|libusb' && fail "linked to hidapi or libusb: $(ldd "$bin")" ||
  pass "not linked to hidapi or libusb"
# The command line runs where no Qt is installed.
ldd "$cli" | grep -qi 'libqt\|libQt' && fail "quenzel-cli is linked to Qt: $(ldd "$cli" | grep -i qt)" ||
  pass "quenzel-cli: no Qt linked"
ldd "$cli" | grep -q 'libudev\.so\.1' && pass "quenzel-cli linked to libudev.so.1" || fail "quenzel-cli not linked to libudev"
"$cli" --help >"$work/cli-help.txt" 2>&1 && grep -q '^Exit codes:' "$work/cli-help.txt" &&
  pass "quenzel-cli --help" || { cat "$work/cli-help.txt" >&2; fail "quenzel-cli --help"; }

desktop=$root/usr/share/applications/com.vadrell.Quenzel.desktop
desktop-file-validate "$desktop" && pass "desktop-file-validate" || fail "desktop-file-validate"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] && pass "Exec=$exec_name is in the package" || fail "Exec=$exec_name not in /usr/bin"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
for side in 16 24 32 48 256; do
  png=$root/usr/share/icons/hicolor/${side}x${side}/apps/$icon_name.png
  size=$(identify -format '%wx%h %[channels]' "$png" 2>/dev/null || echo none)
  case $size in
    "${side}x${side} srgba"*|"${side}x${side} rgba"*) pass "icon $side px RGBA" ;;
    *) fail "icon $png: $size" ;;
  esac
done
rsvg-convert -w 64 -h 64 -o "$work/svg-check.png" "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" &&
  pass "scalable icon renders" || fail "scalable icon does not render"

metainfo=$root/usr/share/metainfo/com.vadrell.Quenzel.metainfo.xml
appstreamcli validate --no-net --explain "$metainfo" >"$work/appstream.log" 2>&1 && pass "appstreamcli validate" ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
# The tree as a whole: metainfo, its launchable desktop entry and the icon.
appstreamcli validate-tree --no-net "$root" >"$work/appstream-tree.log" 2>&1 && pass "appstreamcli validate-tree" ||
  { cat "$work/appstream-tree.log" >&2; fail "appstreamcli validate-tree"; }
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" &&
  pass "metainfo launches the desktop entry" || fail "metainfo's launchable is not $(basename "$desktop")"

rules=$root/usr/lib/udev/rules.d/70-quenzel.rules
pairs=$(grep -v '^#' "$rules" | grep -o 'ATTRS{idVendor}=="[0-9a-f]\{4\}", ATTRS{idProduct}=="[0-9a-f]\{4\}", TAG+="uaccess"' | wc -l)
[ "$pairs" -eq 4 ] && pass "udev rule: four ID pairs, lower-case hex, uaccess" || fail "udev rule has $pairs well-formed pairs"

# The maintainer scripts: after installing and after removing, udev reads
# the rules again and is told anew of the hidraw nodes of the rule's IDs
# (the VM suite's tests/package/guest-postinst.sh runs them on the real
# stack); nothing where udev does not run.
dpkg-deb -e "$deb" "$work/control"
rule_ids=$(grep -v '^#' "$rules" | sed -n 's/.*ATTRS{idVendor}=="\([0-9a-f]*\)", ATTRS{idProduct}=="\([0-9a-f]*\)".*/\1:\2/p' | sort | tr '\n' ' ')
for script in postinst postrm; do
  file=$work/control/$script
  if [ ! -f "$file" ]; then
    fail "no $script"
    continue
  fi
  [ "$(stat -c %a "$file")" = 755 ] && head -1 "$file" | grep -qx '#!/bin/sh' && sh -n "$file" &&
    pass "$script: a POSIX shell script, mode 755" || fail "$script: mode $(stat -c %a "$file"), or not sh"
  script_ids=$(sed -n 's/^quenzel_ids="\(.*\)"$/\1/p' "$file" | tr ' ' '\n' | grep . | sort | tr '\n' ' ')
  [ -n "$script_ids" ] && [ "$script_ids" = "$rule_ids" ] && pass "$script re-triggers the rule's IDs: $script_ids" ||
    fail "$script's IDs \"$script_ids\" are not the rule's \"$rule_ids\""
  grep -q '^ *\[ -d /run/udev \] || return 0$' "$file" && grep -q '^ *command -v udevadm >/dev/null 2>&1 || return 0$' "$file" &&
    grep -q 'udevadm control --reload-rules' "$file" && grep -q 'udevadm trigger --action=change "$node"' "$file" &&
    pass "$script: reloads and re-triggers only where udev runs" || fail "$script: no guarded reload and trigger"
done
grep -A3 '^configure)' "$work/control/postinst" | grep -q quenzel_retrigger && pass "postinst re-triggers on configure" ||
  fail "postinst does not re-trigger on configure"
grep -A3 '^remove | purge)' "$work/control/postrm" | grep -q quenzel_retrigger && pass "postrm re-triggers on remove and purge" ||
  fail "postrm does not re-trigger on remove and purge"

# One wording of how a rule installed by hand is applied, everywhere the
# user reads it: the two commands of the rule's own comment are in both
# manual pages, the README and the access-denied box (in quenzel-cli).
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mapfile -t apply < <(sed -n 's/^#     \(sudo udevadm .*\)$/\1/p' "$rules")
[ ${#apply[@]} -eq 2 ] || fail "the rule's comment gives ${#apply[@]} udevadm commands, not 2"
for line in "${apply[@]}"; do
  for page in quenzel quenzel-cli; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | man -l -Tutf8 - 2>/dev/null | col -b | grep -qF "$line" ||
      fail "$page(1) lacks \"$line\""
  done
  grep -qxF "$line" "$source_dir/README.md" || fail "README.md lacks the line \"$line\""
  # grep reads to the end: an early exit would end strings with SIGPIPE, and
  # pipefail would take that for a miss.
  strings "$cli" | grep -F "    $line" >/dev/null || fail "the access-denied box lacks \"$line\""
done
pass "the rule, both manual pages, the README and the box apply a rule by hand with: ${apply[*]}"

# The Intel HEX MIME type, and the desktop entry that opens it with a file:
# built into a MIME database of its own with the system's types, *.hex and
# *.ihx are of that type.
mime_xml=$root/usr/share/mime/packages/com.vadrell.Quenzel.xml
mime_type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$mime_xml" 2>/dev/null || true)
[ "$mime_type" = text/x-ihex ] && pass "MIME type $mime_type" || fail "MIME type is \"$mime_type\""
mkdir -p "$work/mime/packages"
cp /usr/share/mime/packages/freedesktop.org.xml "$mime_xml" "$work/mime/packages/"
if XDG_DATA_HOME=$work XDG_DATA_DIRS=$work update-mime-database "$work/mime" >"$work/mime.log" 2>&1 && [ ! -s "$work/mime.log" ]; then
  for glob in '*.hex' '*.ihx'; do
    awk -F: -v t="$mime_type" -v g="$glob" '$2 == t && $3 == g { found = 1 } END { exit !found }' "$work/mime/globs2" && pass "update-mime-database: $glob is $mime_type" ||
      fail "the MIME database does not give $glob as $mime_type"
  done
else
  fail "update-mime-database: $(cat "$work/mime.log")"
fi
grep -qx "Exec=$exec_name %f" "$desktop" && pass "the desktop entry takes one file (%f)" ||
  fail "the desktop entry's Exec line takes no file: $(grep '^Exec=' "$desktop")"
grep -qx "MimeType=$mime_type;" "$desktop" && pass "the desktop entry opens $mime_type" ||
  fail "the desktop entry's MimeType is not $mime_type: $(grep '^MimeType=' "$desktop" || echo none)"

for page in quenzel quenzel-cli quenzel-demo; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | man -l -Tutf8 - >/dev/null 2>"$work/man.log" && [ ! -s "$work/man.log" ] &&
    pass "manual page $page(1) formats" || fail "manual page $page(1): $(cat "$work/man.log")"
done

# The unpacked programs start and stay up (libraries and Qt plugin load).
for program in "$bin" "$root/usr/bin/quenzel-demo"; do
  set +e
  QT_QPA_PLATFORM=offscreen timeout 3 "$program" >"$work/run.log" 2>&1
  rc=$?
  set -e
  [ $rc -eq 124 ] && pass "unpacked $(basename "$program") runs" ||
    { cat "$work/run.log" >&2; fail "unpacked $(basename "$program") ended with $rc"; }
done

# --- apt resolves the package's dependencies from the archive
if apt-get install -s "$deb" >"$work/apt.log" 2>&1 && grep -q '^Inst quenzel ' "$work/apt.log"; then
  pass "apt-get install -s ./$(basename "$deb")"
else
  cat "$work/apt.log" >&2
  fail "apt-get cannot install the package"
fi

# --- lintian: no errors (warnings and infos are printed, not failed on)
if lintian --fail-on error --info "$deb" >"$work/lintian.log" 2>&1; then
  pass "lintian: no errors"
else
  fail "lintian"
fi
grep -v 'running with root privileges' "$work/lintian.log" || true
# The maintainer scripts draw no lintian tag at all.
grep -E '(postinst|postrm)' "$work/lintian.log" && fail "lintian tags on the maintainer scripts" ||
  pass "lintian: nothing on postinst and postrm"

if [ $failures -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
