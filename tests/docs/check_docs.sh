#!/usr/bin/env bash
# The screenshots in docs/ (each a picture of the window, path field and
# all) show a path a user would have, in a home folder, and not one of the
# machine that took them. The X suite (tests/x11/run.sh) and the Wine demo
# drive (tests/wine/run-demo.sh) write the path the field held into the PNG's
# comment as "path field: PATH"; this reads it. A Linux home folder is
# /home/USER, a Windows one C:\Users\USER (Wine's C:\users\root is the build
# machine's root, its drive Z: the build machine's whole file system).
# Then the README, CONTRIBUTING.md and tests/vm/README.md: the files, CTest
# tests and VM suites they name are there (below).
#   check_docs.sh SOURCE_DIR [BUILD_DIR]
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=${2:-}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

shopt -s nullglob
pngs=("$source_dir"/docs/*.png)
[ ${#pngs[@]} -gt 0 ] || fail "no PNG in $source_dir/docs"
for png in "${pngs[@]}"; do
  name=docs/$(basename "$png")
  comment=$(identify -format '%c' "$png" 2>/dev/null || true)
  path=$(sed -n 's/^path field: //p' <<<"$comment" | head -1)
  if [ -z "$path" ]; then
    fail "$name: no \"path field: PATH\" comment (comment: \"$comment\")"
    continue
  fi
  verdict=""
  if [[ $path =~ ^[A-Za-z]:\\ ]]; then
    [[ $path =~ ^[Cc]:\\[Uu]sers\\([a-z][a-z0-9_-]*)\\[^\\].*\.hex$ ]] ||
      verdict="not a HEX file in a Windows home folder"
    [ "${BASH_REMATCH[1]:-}" != root ] || verdict="the build machine's root under Wine"
  else
    [[ $path =~ ^/home/[a-z][a-z0-9_-]*/[^/].*\.hex$ ]] || verdict="not a HEX file in a home folder"
  fi
  for tree in "$source_dir" ${build_dir:+"$build_dir"}; do
    case "$path" in "$tree"/*) verdict="in the tree $tree" ;; esac
  done
  case "$path" in /tmp/* | /var/* | /work/* | /build/* | /root/* | */x11-test/* | */tests/fixtures/*)
    verdict="a path of the build machine" ;;
  esac
  [ -z "$verdict" ] && pass "$name shows $path" || fail "$name shows $path: $verdict"
done

# What the README, the contributors' guide and the VM suite's README tell a
# reader to run or to read must be there: every file of the source tree they
# name (a path under one of its top folders; a path with a placeholder such as
# <name> or a wildcard is left alone, and so is what a run leaves in
# tests/vm/work), every CTest test they name ("the CTest test `NAME`", a
# `-R '^NAME$'` of a ctest command, a `test_NAME` without an extension), as
# add_test or quenzel_test defines it in a CMakeLists.txt of tests/, and every
# suite a VM filter they give selects, as a guest test of tests/vm defines it;
# and every link between them leads to a file and a heading that are there.
# The anchors of a Markdown file's headings, as the forge makes them: lower
# case, punctuation but hyphens dropped, spaces made hyphens.
slugs() {
  sed -n 's/^#\{1,6\}[[:space:]]\{1,\}//p' "$1" | tr 'A-Z' 'a-z' | sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}
docs=(README.md CONTRIBUTING.md tests/vm/README.md)
tests_defined=$(cat "$source_dir"/tests/CMakeLists.txt "$source_dir"/tests/*/CMakeLists.txt \
  "$source_dir"/tests/*/*/CMakeLists.txt 2>/dev/null |
  sed -n 's/.*\badd_test(NAME \([A-Za-z0-9_]*\).*/\1/p; s/^[[:space:]]*quenzel_test(\([A-Za-z0-9_]*\).*/\1/p' | sort -u)
vm_suites=$(cat "$source_dir"/tests/vm/*.cpp "$source_dir"/tests/vm/wine/*.cpp 2>/dev/null |
  sed -n 's/^TEST\(_F\|_P\)\{0,1\}(\([A-Za-z0-9_]*\),.*/\2/p; s/^INSTANTIATE_TEST_SUITE_P([A-Za-z0-9_]*, *\([A-Za-z0-9_]*\),.*/\1/p' |
  sort -u)
for doc in "${docs[@]}"; do
  file=$source_dir/$doc
  if [ ! -f "$file" ]; then
    fail "$doc is missing"
    continue
  fi
  paths=0 names=0 filters=0 before=$failures
  while IFS= read -r path; do
    case "$path" in *[\<\>\*\{\}\$]* | tests/vm/work/*) continue ;; esac
    path=${path%%.}
    paths=$((paths + 1))
    [ -e "$source_dir/$path" ] || fail "$doc names $path, which the source tree lacks"
  done < <(grep -oE '(^|[^A-Za-z0-9_./~$-])(src|tests|scripts|cmake|packaging|resources|docs|\.ci)/[][A-Za-z0-9_.+/<>*{}$-]*' "$file" |
    sed -E 's/^[^A-Za-z0-9_.]//; s/[].]+$//' | sort -u)
  while IFS= read -r name; do
    names=$((names + 1))
    grep -qxF -- "$name" <<<"$tests_defined" || fail "$doc names the CTest test $name, which no CMakeLists.txt of tests/ defines"
  done < <({
    grep -oE 'CTest test `[A-Za-z0-9_]+`' "$file" | sed -E 's/.*`(.*)`/\1/'
    grep -oE -- "-R '\^[A-Za-z0-9_]+\\\$'" "$file" | sed -E "s/-R '\\^(.*)\\\$'/\1/"
    grep -oE '`test_[A-Za-z0-9_]+`' "$file" | tr -d '`'
  } | sort -u)
  while IFS= read -r suite; do
    filters=$((filters + 1))
    grep -qxF -- "$suite" <<<"$vm_suites" || fail "$doc gives a VM filter for $suite, a suite no guest test defines"
  done < <(grep -oE "QUENZEL_VM(_WINE)?_FILTER='[A-Za-z0-9_]+" "$file" | sed "s/.*='//" | grep -vx None | sort -u)
  while IFS= read -r link; do
    target=${link%%#*}
    anchor=${link#"$target"}
    anchor=${anchor#\#}
    linked=$file
    if [ -n "$target" ]; then
      linked=$(dirname "$file")/$target
      [ -e "$linked" ] || { fail "$doc links to $target, which is not there"; continue; }
    fi
    [ -n "$anchor" ] || continue
    grep -qxF -- "$anchor" <(slugs "$linked") || fail "$doc links to $link, a heading $(basename "$linked") lacks"
  done < <(grep -oE '\]\([^)[:space:]]+\)' "$file" | sed -E 's/^\]\((.*)\)$/\1/' | grep -vE '^[a-z]+:' | sort -u)
  [ "$failures" -ne "$before" ] || pass "$doc: the $paths files, $names CTest tests and $filters VM suites it names are there"
done

if [ $failures -ne 0 ]; then
  echo "$failures documentation check(s) failed" >&2
  exit 1
fi
echo "documentation checks passed"
