#!/usr/bin/env bash
# Lints every man page in docs/ and the example databases.
#   tools/lint-docs.sh
# A page must pass mandoc -Tlint and groff -ww without a message, carry the
# project's version, and name every other page of docs/ under SEE ALSO (so a
# page added later is linked from the others). No example database may put a
# comment after a value: copied as written, that changes the entry.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/check_lib.sh
version=$(project_version)
silent() {  # silent COMMAND...: succeeds and prints nothing
  local out
  out=$("$@" 2>&1) && [ -z "$out" ] || { printf '%s\n' "$out"; return 1; }
}
refers_to() {  # refers_to PAGE NAME: SEE ALSO of PAGE names NAME(1)
  sed -n '/^\.SH "\{0,1\}SEE ALSO/,/^\.SH/p' "$1" | grep -q "^\.BR $2 (1)"
}
# No "Key=value ; comment" line, also not in a commented-out template. The
# one exception is an example shown as that very mistake: the guide's
# example whose marker says kestrel-check finds it (KC601).
no_comment_after_value() {
  local file found=0
  for file in "$@"; do
    awk -v file="$file" '
      /^<!-- example:/ { shown_wrong = /KC601/ }
      /^```/ { fence = !fence; if (!fence) shown_wrong = 0; next }
      fence && shown_wrong { next }
      /^[;[:space:]]*[A-Za-z]+[0-9]*=[^;]*;/ { print file ":" NR ":" $0; bad = 1 }
      END { exit bad }' "$file" || found=1
  done
  [ "$found" -eq 0 ]
}

pages=(docs/*.1)
for page in "${pages[@]}"; do
  check "$page: mandoc -Tlint" silent mandoc -Tlint "$page"
  check "$page: groff -ww" silent groff -ww -z -man -Tutf8 "$page"
  check "$page: version $version" grep -q "^\.TH .* \"Kestrel $version\"" "$page"
  for other in "${pages[@]}"; do
    [ "$other" = "$page" ] || check "$page: SEE ALSO names $other" \
      refers_to "$page" "$(basename "$other" .1)"
  done
done
check "no comment after a value in an example" no_comment_after_value README.md \
  docs/database.md examples/Kestrel.ini packaging/Kestrel.ini packaging/windows/README.txt

summary docs
