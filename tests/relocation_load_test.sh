#!/usr/bin/env bash
# A fix over a word the loader relocates, loaded where the loader moves it:
# kestrel-check finds it, kestrel-diff refuses it, and the section made with
# --relocations=neutralize runs as its author meant under Wine, while the
# same bytes kept as they are come out rebased.
#   relocation_load_test.sh KESTREL KESTREL_DIFF KESTREL_CHECK SOURCE_DIR
set -euo pipefail
kestrel=$1 diff=$2 check=$3 src=$4
cc=$(command -v x86_64-w64-mingw32-gcc || true)
if [ -z "$cc" ] || [ ! -x /usr/lib/wine/wine64 ]; then
  echo "SKIP: x86_64-w64-mingw32-gcc or wine64 missing"
  exit 77
fi
work=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX="$work/prefix"
trap '/usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
base=-Wl,--image-base=0x10000000
"$cc" -O1 -shared $base -o other.dll "$src/tests/relocation_load/other.c"
"$cc" -O1 -shared $base -o patched.dll "$src/tests/relocation_load/patched.c"
"$cc" -O1 -o load.exe "$src/tests/relocation_load/load.c"

fail() { echo "FAIL: $*"; exit 1; }
# The exported word's file offset, and 42 written over it.
objdump=x86_64-w64-mingw32-objdump
data_at=$("$objdump" -h patched.dll | awk '$2 == ".data" { print $6 }')
value=$("$objdump" -t patched.dll | awk '/\(sec/ && $NF == "value" { print $(NF - 1) }')
at=$((0x$data_at + value))
cp patched.dll new.dll
printf '\x2a\x00\x00\x00\x00\x00\x00\x00' | dd of=new.dll bs=1 seek="$at" conv=notrunc status=none

set +e
"$diff" patched.dll new.dll >/dev/null 2>refused.txt
status=$?
set -e
[ "$status" = 2 ] || fail "kestrel-diff without a choice ended $status"
grep -q 'warning KC905: entry 1: New1 changes bytes at VA .* (DIR64 at RVA ' refused.txt ||
  fail "the refusal does not name the relocation: $(cat refused.txt)"

run() {  # CHOICE: the fixed DLL made with it, loaded beside the other
  mkdir "$1"
  "$diff" --relocations="$1" patched.dll new.dll >"$1/Kestrel.ini"
  cp "$kestrel" patched.dll "$1/"
  (cd "$1" && ./kestrel patched.dll >/dev/null) || fail "kestrel refused the $1 section"
  cmp -s "$1/patched_Fixed.dll" new.dll || [ "$1" = neutralize ] ||
    fail "the $1 copy is not the patched file"
  set +e
  "$check" --db "$1/Kestrel.ini" patched.dll >"$1/check.txt"
  set -e
  mkdir "$1/load"
  cp load.exe other.dll "$1/load/"
  cp "$1/patched_Fixed.dll" "$1/load/patched.dll"
  (cd "$1/load" && /usr/lib/wine/wine64 load.exe) |
    tr -d '\r' >"$1/loaded.txt"
}
run keep
run neutralize
grep -q 'KC905' keep/check.txt || fail "kestrel-check finds nothing in the kept fix"
! grep -q 'KC905' neutralize/check.txt || fail "kestrel-check still finds: $(cat neutralize/check.txt)"
# The loader moved the DLL both times: the kept word was rebased, the
# neutralized one is the author's 42.
grep -q '^moved=1 ' keep/loaded.txt || fail "not moved: $(cat keep/loaded.txt)"
! grep -q '^moved=1 value=42$' keep/loaded.txt || fail "the kept word was not rebased"
grep -qx 'moved=1 value=42' neutralize/loaded.txt ||
  fail "the neutralized fix did not run as meant: $(cat neutralize/loaded.txt)"
echo "PASS: $(cat neutralize/loaded.txt)"
