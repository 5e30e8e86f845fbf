#!/usr/bin/env bash
# "Fix dropped file.cmd" under Wine's cmd.exe, beside a Kestrel.exe and the
# example Kestrel.ini, with standard input redirected so that its wait for a
# key ends at once.
#   drop_script_test.sh KESTREL_EXE CHECK_EXE SCRIPT
# Files are dropped as Explorer drops them: cmd.exe gets the paths, each
# quoted only when it holds a space, and %CMDCMDLINE% reads
#   C:\windows\system32\cmd.exe /c ""SCRIPT" FILES"
# (Wine's cmd.exe has no such variable of its own, so the test sets it). The
# same paths are on Wine's own command line too, so what cmd.exe makes of an
# unquoted "&" would run after the script unless the script ends it.
# No name here holds a "%": Wine's cmd.exe expands "%" again inside a value it
# has just expanded, which Windows' never does.
set -uo pipefail
exe=$(realpath "$1") check_exe=$(realpath "$2") script_src=$(realpath "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/check_lib.sh"
tmp=$(mktemp -d /tmp/kestrel-drop-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
unset CMDCMDLINE
wine="$root/tools/wine-run.sh"

mkdir "$tmp/tool"
cp "$exe" "$tmp/tool/Kestrel.exe"
cp "$check_exe" "$tmp/tool/kestrel-check.exe"
cp "$root/examples/Kestrel.ini" "$script_src" "$tmp/tool/"
script="$tmp/tool/Fix dropped file.cmd"
win() { printf 'Z:%s' "${1//\//\\}"; }

# An image in DIR under the name NAME (DEMO01.exe unless given): the demo,
# whose section has two fixes; any other base name has no section.
image() { mkdir -p "$tmp/$1" && cp "$root/examples/DEMO01.exe" "$tmp/$1/${2:-DEMO01.exe}"; }

out=$tmp/out.txt err=$tmp/err.txt status=0
# drop FILE...: the files (under $tmp) dropped on the script; no file is a
# double-click. Standard input is $input.
input=
drop() {
  local line="" f w
  for f in "$@"; do
    w=$(win "$tmp/$f")
    if [[ $w == *" "* ]]; then line+=" \"$w\""; else line+=" $w"; fi
  done
  local args=()
  for f in "$@"; do args+=("$(win "$tmp/$f")"); done
  (cd "$tmp" && CMDCMDLINE="C:\\windows\\system32\\cmd.exe /c \"\"$(win "$script")\"${line:- }\"" \
     "$wine" cmd /c call "$(win "$script")" "${args[@]}" <<<"$input" >"$out" 2>"$err")
  status=$?
}
# console FILE...: the script run by another script, each file quoted, as
# from a console.
console() {
  local line="@\"$(win "$script")\"" f
  for f in "$@"; do line+=" \"$(win "$tmp/$f")\""; done
  printf '%s\r\n' "${line//%/%%}" >"$tmp/run.cmd"
  (cd "$tmp" && "$wine" cmd /c "$(win "$tmp/run.cmd")" <<<"$input" >"$out" 2>"$err")
  status=$?
}

# The script's own lines (they start with "===="), in order.
marks() { tr -d '\r' <"$out" | grep -a '^===='; }
# expect_marks NAME FILE STATUS [FILE STATUS ...]: one report per file, in
# order, each headed by its path and followed by its status; a status that
# is not 0 with what kestrel-check.exe advises after it; "-" where Kestrel.exe
# was not run, the advice alone. Redirected, cmd
# writes its own lines in the ANSI code page, so a path's letters outside
# ASCII are not compared in the heading (Kestrel's report, in UTF-8, names
# the copy exactly).
expect_marks() {
  local name=$1 f s h lines=() i=0 ok=1; shift
  mapfile -t lines < <(marks)
  while [ $# -gt 0 ]; do
    f=$1 s=$2; shift 2
    h="==== \"$(win "$tmp/$f")\""
    if [[ $h == *[![:ascii:]]* ]]; then
      [[ ${lines[i]-} == "${h%%[![:ascii:]]*}"*"${h##*[![:ascii:]]}" ]] || ok=
    else
      [ "${lines[i]-}" = "$h" ] || ok=
    fi
    if [ "$s" = - ]; then
      [[ ${lines[i+1]-} == "==== NOT fixed: "?* ]] || ok=
    elif [ "$s" = 0 ]; then
      [ "${lines[i+1]-}" = "==== Status 0: fixed." ] || ok=
    else
      [[ ${lines[i+1]-} == "==== Status $s: NOT fixed: "?* ]] || ok=
    fi
    i=$((i + 2))
  done
  [ "${#lines[@]}" -eq "$i" ] || ok=
  check "$name: one report and status per file, in order" test -n "$ok"
}
has_line() { tr -d '\r' <"$out" | grep -aqxF -- "$1"; }
waited() { has_line "Press any key to close this window."; }
fixed_ok() { expect_demo_fixed "$tmp/$1/DEMO01.exe" "$tmp/$1/DEMO01_Fixed.exe"; }
# Nothing on standard error: in particular, nothing after an "&" ran.
quiet() { [ ! -s "$err" ]; }

# --- one file, by the kinds of path Explorer passes ---
# Each directory holds DEMO01.exe; the script must find it through the path
# exactly as dropped. Explorer quotes only the ones with spaces.
paths=(
  "one"
  "BIOS files (new)"
  "v1&v2^x!y(1),a;b=c"
  "fw & more ^ (2) !x"
  "Prüfung_Ωμέγα"
  "Prüfung Ωμέγα (ß)"
)
for dir in "${paths[@]}"; do
  image "$dir"
  drop "$dir/DEMO01.exe"
  check "[$dir]: status 0" test "$status" -eq 0
  expect_marks "[$dir]" "$dir/DEMO01.exe" 0
  check "[$dir]: Kestrel's report names the copy" has_line "$(win "$tmp/$dir/DEMO01_Fixed.exe")"
  check "[$dir]: copy holds exactly the fixes" fixed_ok "$dir"
  check "[$dir]: waits for a key" waited
  check "[$dir]: nothing on standard error" quiet
done

# --- a file with no section ---
image nosection X58U210.exe
drop nosection/X58U210.exe
check "no section: the script ends 101" test "$status" -eq 101
expect_marks "no section" nosection/X58U210.exe 101
check "no section: Kestrel's message" has_line "Donot have this bios's fix information."
check "no section: kestrel-check.exe's findings under the report" has_line \
  "$(win "$tmp/nosection/X58U210.exe"): note: the database has no section [X58U210], and none of a name near it"
check "no section: what to do next" has_line \
  "==== Status 101: NOT fixed: the database has no section [X58U210]: ask the author of the database for this file's fixes"
check "no section: no copy" test ! -e "$tmp/nosection/X58U210_Fixed.exe"
check "no section: waits for a key" waited

# --- a download saved twice, "NAME (1).exe": the section it should be ---
image renamed "DEMO01 (1).exe"
drop "renamed/DEMO01 (1).exe"
check "renamed: the script ends 101" test "$status" -eq 101
expect_marks "renamed" "renamed/DEMO01 (1).exe" 101
check "renamed: the nearest section, and the name to give the file" has_line \
  "==== Status 101: NOT fixed: the database has no section [DEMO01 (1)]; the nearest is [DEMO01]: if this is that file, name it DEMO01.exe and try again"
check "renamed: no copy" test ! -e "$tmp/renamed/DEMO01 (1)_Fixed.exe"
# kestrel-check.exe gets the name as dropped, whatever it holds.
image "v1&v2^x!y(1),a;b=c" "DEMO01 (1).exe"
drop "v1&v2^x!y(1),a;b=c/DEMO01 (1).exe"
check "renamed, in a folder of &, ^, ! and (): what to do next" has_line \
  "==== Status 101: NOT fixed: the database has no section [DEMO01 (1)]; the nearest is [DEMO01]: if this is that file, name it DEMO01.exe and try again"
check "renamed, in a folder of &, ^, ! and (): nothing on standard error" quiet

# --- another build of the file: not the one the section is bound to ---
image wrong
printf 'x' | dd of="$tmp/wrong/DEMO01.exe" bs=1 seek=1500 conv=notrunc status=none
drop wrong/DEMO01.exe
check "wrong file: the script ends 102" test "$status" -eq 102
expect_marks "wrong file" wrong/DEMO01.exe 102
check "wrong file: Kestrel's first line says which binding differs" has_line \
  "SHA256: expected D209E90AD72674B558BE253E4B42440238FAD6F7A5282ECC1278F231F67A4864, found $(sha256sum "$tmp/wrong/DEMO01.exe" | cut -c1-64 | tr a-f A-F)"
check "wrong file: what to do next" has_line \
  "==== Status 102: NOT fixed: not the file [DEMO01] was made for (its SHA256 differs): use the file the fixes were made for, not another build or a copy fixed before"
check "wrong file: no copy" test ! -e "$tmp/wrong/DEMO01_Fixed.exe"

# --- a file fixed before, renamed back: named as such, still 102 ---
mkdir -p "$tmp/fixed"
cp "$tmp/one/DEMO01_Fixed.exe" "$tmp/fixed/DEMO01.exe"
drop fixed/DEMO01.exe
check "already fixed: the script ends 102" test "$status" -eq 102
expect_marks "already fixed" fixed/DEMO01.exe 102
check "already fixed: what to do next" has_line \
  "==== Status 102: NOT fixed: already fixed by [DEMO01]: every fix is in place, so it needs none; to fix it again, use the original file"
check "already fixed: no copy" test ! -e "$tmp/fixed/DEMO01_Fixed.exe"

# --- every fix in place, but another byte changed too: not the fixed copy ---
mkdir -p "$tmp/refixed"
cp "$tmp/one/DEMO01_Fixed.exe" "$tmp/refixed/DEMO01.exe"
printf 'x' | dd of="$tmp/refixed/DEMO01.exe" bs=1 seek=1500 conv=notrunc status=none
drop refixed/DEMO01.exe
check "fixes in place, another byte changed: the script ends 102" test "$status" -eq 102
expect_marks "fixes in place, another byte changed" refixed/DEMO01.exe 102
check "fixes in place, another byte changed: neither the file nor its fixed copy" has_line \
  "==== Status 102: NOT fixed: neither the file [DEMO01] was made for nor its fixed copy (every fix is in place, but with the Old bytes put back its SHA256 differs): use the file the fixes were made for"
check "fixes in place, another byte changed: no copy" test ! -e "$tmp/refixed/DEMO01_Fixed.exe"

# --- several files: each fixed in turn, the first failure is the status ---
image "two a"
image two_b
drop "two a/DEMO01.exe" two_b/DEMO01.exe
check "two files: status 0" test "$status" -eq 0
expect_marks "two files" "two a/DEMO01.exe" 0 two_b/DEMO01.exe 0
check "two files: first copy" fixed_ok "two a"
check "two files: second copy" fixed_ok two_b
check "two files: tally" has_line "2 of 2 files fixed."
check "two files: nothing on standard error" quiet

rm -f "$tmp/one/DEMO01_Fixed.exe"
drop nosection/X58U210.exe one/DEMO01.exe "fw & more ^ (2) !x/DEMO01.exe"
check "a failure first: the script ends 101" test "$status" -eq 101
expect_marks "a failure first" nosection/X58U210.exe 101 one/DEMO01.exe 0 \
  "fw & more ^ (2) !x/DEMO01.exe" 0
check "a failure first: the rest still fixed" fixed_ok one
check "a failure first: tally" has_line "2 of 3 files fixed."

# --- run from a console or another script: the arguments as given ---
rm -f "$tmp/one/DEMO01_Fixed.exe"
console "fw & more ^ (2) !x/DEMO01.exe" nosection/X58U210.exe one/DEMO01.exe
check "console: the script ends 101" test "$status" -eq 101
expect_marks "console" "fw & more ^ (2) !x/DEMO01.exe" 0 nosection/X58U210.exe 101 \
  one/DEMO01.exe 0
check "console: copy holds exactly the fixes" fixed_ok one
check "console: nothing on standard error" quiet

# --- a mistake in the file's section: Kestrel.exe is not run on it, and the
# status line names the database line and who mends it ---
db="$tmp/tool/Kestrel.ini"
cp "$db" "$tmp/example.ini"
mistakes=(
  "comment after Old|Old1=74 0C|Old1=74 0C ; jz|15|Old1 has a comment after its value (it would check for 00 bytes)"
  "comment after New|New1=EB 0C|New1=EB 0C ; jmp|16|New1 has a comment after its value (it would write 00 bytes)"
  "entries past Count|Count=2|Count=1|21|entry 2 is past Count=1: a run never reads it, and can end with status 0 without this fix"
)
for row in "${mistakes[@]}"; do
  IFS='|' read -r name from to line advice <<<"$row"
  sed "s/^$from\$/$to/" "$tmp/example.ini" >"$db"
  rm -f "$tmp/one/DEMO01_Fixed.exe"
  drop one/DEMO01.exe
  check "$name: the script ends with the checker's status" test "$status" -eq 2
  expect_marks "$name" one/DEMO01.exe -
  check "$name: the database line, and who mends it" has_line \
    "==== NOT fixed: $(win "$db") line $line: $advice: tell the author of the database"
  check "$name: the checker's findings above it" has_line "---- kestrel-check.exe says:"
  check "$name: Kestrel.exe not run: no copy" test ! -e "$tmp/one/DEMO01_Fixed.exe"
done
cp "$tmp/example.ini" "$db"
# A mistake in another section leaves this file's run as it was.
printf '[OTHER]\nCount=1\nAddr1=V\n' >>"$db"
drop one/DEMO01.exe
check "a mistake in another section: fixed" test "$status" -eq 0
expect_marks "a mistake in another section" one/DEMO01.exe 0
check "a mistake in another section: copy holds exactly the fixes" fixed_ok one
cp "$tmp/example.ini" "$db"

# --- the user's own mix-ups ---
drop one/DEMO01_Fixed.exe
check "the copy dropped again: the script ends 101" test "$status" -eq 101
expect_marks "the copy dropped again" one/DEMO01_Fixed.exe 101
check "the copy dropped again: what it is, and the original" has_line \
  "==== Status 101: NOT fixed: this is already the fixed copy Kestrel made; the original is DEMO01.exe"
check "the copy dropped again: no copy of the copy" test ! -e "$tmp/one/DEMO01_Fixed_Fixed.exe"

image beside X58U210.exe
sed 's/^\[DEMO01\]$/[X58U210]/' "$tmp/example.ini" >"$tmp/beside/Kestrel.ini"
drop beside/X58U210.exe
check "a Kestrel.ini beside the file: the script ends 101" test "$status" -eq 101
expect_marks "a Kestrel.ini beside the file" beside/X58U210.exe 101
check "a Kestrel.ini beside the file: where it must go" has_line \
  "==== Status 101: NOT fixed: a Kestrel.ini lies beside this file, but Kestrel reads $(win "$db"): put it there"

# --- double-clicked: how to use it, then a path typed or dragged in ---
drop
check "no file: status 0" test "$status" -eq 0
check "no file: says how to use it" has_line \
  "Drop one or more BIOS update files on \"Fix dropped file.cmd\" in Explorer"
check "no file: runs nothing" test -z "$(marks)"
check "no file: waits for a key" waited

rm -f "$tmp/BIOS files (new)/DEMO01_Fixed.exe"
input="\"$(win "$tmp/BIOS files (new)/DEMO01.exe")\""
drop
input=
check "path dragged into the window: status 0" test "$status" -eq 0
expect_marks "path dragged into the window" "BIOS files (new)/DEMO01.exe" 0
check "path dragged into the window: copy holds exactly the fixes" fixed_ok "BIOS files (new)"

# --- kestrel-check.exe missing: the status alone, and where to read why ---
mv "$tmp/tool/kestrel-check.exe" "$tmp/tool/kestrel-check.away"
drop nosection/X58U210.exe
check "no kestrel-check.exe: what the status means" has_line \
  "==== Status 101: NOT fixed. README.txt, \"Exit statuses\", tells why."
mv "$tmp/tool/kestrel-check.away" "$tmp/tool/kestrel-check.exe"

# --- Kestrel.exe missing: said, and still nothing after an "&" runs ---
rm "$tmp/tool/Kestrel.exe"
drop "v1&v2^x!y(1),a;b=c/DEMO01.exe"
check "no Kestrel.exe: the script fails" test "$status" -ne 0
check "no Kestrel.exe: says so" has_line "Kestrel.exe is not in the folder of this script:"
check "no Kestrel.exe: runs nothing" test -z "$(marks)"
check "no Kestrel.exe: waits for a key" waited
check "no Kestrel.exe: nothing on standard error" quiet

summary drop_script
