#!/usr/bin/env bash
# The screenshots in docs/ (each a picture of the window, path field and
# all) show a path a user would have, in a home folder, and not one of the
# machine that took them. The X suite (tests/x11/run.sh) and the Wine demo
# drive (tests/wine/run-demo.sh) write the path the field held into the PNG's
# comment as "path field: PATH"; this reads it. A Linux home folder is
# /home/USER, a Windows one C:\Users\USER (Wine's C:\users\root is the build
# machine's root, its drive Z: the build machine's whole file system).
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

if [ $failures -ne 0 ]; then
  echo "$failures documentation check(s) failed" >&2
  exit 1
fi
echo "documentation checks passed"
