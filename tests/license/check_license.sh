#!/usr/bin/env bash
# The licence is stated the same everywhere it is shipped: LICENSE at the top
# of the tree is the MIT licence, the Debian copyright file has the same
# holder, year and text, and the AppStream metainfo says MIT. (The About box
# is checked from the built program by the window test
# AboutShowsTheProgramIconBox.)
#   check_license.sh [SOURCE_DIR]
set -euo pipefail
source_dir=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
license=$source_dir/LICENSE
copyright=$source_dir/packaging/copyright
metainfo=$source_dir/packaging/com.vadrell.Quenzel.metainfo.xml.in

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Words of a text on one line: runs of white space made one blank.
words() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }

# The MIT licence's permission, condition and disclaimer, word for word.
mit_text=$(words <<'TEXT'
Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
TEXT
)

# --- LICENSE: "MIT License", "Copyright (c) YEAR HOLDER", the text.
holder=""
year=""
if [ ! -f "$license" ]; then
  fail "no LICENSE at $license"
else
  [ "$(sed -n 1p "$license")" = "MIT License" ] && [ -z "$(sed -n 2p "$license")" ] &&
    pass "LICENSE starts \"MIT License\"" || fail "LICENSE does not start with \"MIT License\" and a blank line"
  line3=$(sed -n 3p "$license")
  if [[ $line3 =~ ^Copyright\ \(c\)\ ([0-9]{4}(-[0-9]{4})?)\ ([^ ].*)$ ]]; then
    year=${BASH_REMATCH[1]}
    holder=${BASH_REMATCH[3]}
    pass "LICENSE: copyright $year $holder"
  else
    fail "LICENSE line 3 is not \"Copyright (c) YEAR HOLDER\": \"$line3\""
  fi
  [ "$(tail -n +4 "$license" | words)" = "$mit_text" ] && pass "LICENSE has the MIT text" ||
    fail "LICENSE's text after the copyright line is not the MIT text"
fi

# --- packaging/copyright (Debian machine-readable format)
# Field $2 of the paragraph whose first line is $1, continuation lines joined.
field() {
  awk -v first="$1" -v name="$2" '
    /^$/ { in_par = 0; taking = 0; starts = 1; next }
    NR == 1 || starts { starts = 0; if ($0 == first && !seen) { in_par = 1; seen = 1 } }
    in_par && index($0, name ": ") == 1 { print substr($0, length(name) + 3); taking = 1; next }
    in_par && taking && /^ / { print; next }
    { taking = 0 }' "$copyright"
}
files_copyright=$(field "Files: *" Copyright)
files_license=$(field "Files: *" License)
[ "$files_copyright" = "$year $holder" ] && pass "packaging/copyright: Copyright: $files_copyright" ||
  fail "packaging/copyright says \"Copyright: $files_copyright\", LICENSE \"$year $holder\""
[ "$files_license" = MIT ] && pass "packaging/copyright: Files: * under MIT" ||
  fail "packaging/copyright: the files' licence is \"$files_license\""
# The stand-alone "License: MIT" paragraph: its text lines, " ." as blank lines.
copyright_text=$(field "License: MIT" License | tail -n +2 | sed 's/^ //; s/^\.$//' | words)
[ "$copyright_text" = "$mit_text" ] && pass "packaging/copyright: the MIT text as in LICENSE" ||
  fail "packaging/copyright's License: MIT paragraph is not the MIT text"

# --- AppStream metainfo
grep -qx '  <project_license>MIT</project_license>' "$metainfo" && pass "metainfo: project_license MIT" ||
  fail "metainfo: project_license is \"$(sed -n 's/.*<project_license>\(.*\)<\/project_license>.*/\1/p' "$metainfo")\""

if [ $failures -ne 0 ]; then
  echo "$failures licence check(s) failed" >&2
  exit 1
fi
echo "licence checks passed"
