#!/usr/bin/env bash
# Unpacks the packages and runs what they install.
#   package_test.sh DEB ZIP WIN64_EXE
# The .deb is unpacked into a temporary root and its tool run through the
# bin/ link with a database at the configuration path. The zip holds the
# 32-bit release, which cannot run here: its layout is checked, and the same
# layout is run under Wine with the 64-bit build in the release's place.
set -uo pipefail
deb=$(realpath "$1") zip=$(realpath "$2") win64=$(realpath "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d /tmp/kestrel-package-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
# The demo's two fixes: EB 0C at 0x207, 01 at 0x410, nothing else.
expect_demo_fixed() {
  [ "$(cmp -l "$1" "$2" | tr -s ' ' | sed 's/^ //')" = "$(printf '520 164 353\n1041 0 1')" ]
}

# --- the Debian package ---
dpkg-deb -x "$deb" "$tmp/root"
check "conffile declared" sh -c "dpkg-deb -I '$deb' conffiles | grep -qx /etc/kestrel/Kestrel.ini"
check "bin link" test "$(readlink "$tmp/root/usr/bin/kestrel")" = ../lib/kestrel/kestrel
check "database link" test "$(readlink "$tmp/root/usr/lib/kestrel/Kestrel.ini")" = \
  ../../../etc/kestrel/Kestrel.ini
check "man page" sh -c "zcat '$tmp/root/usr/share/man/man1/kestrel.1.gz' | grep -q '^.TH KESTREL 1'"
check "examples" test -f "$tmp/root/usr/share/doc/kestrel/examples/Kestrel.ini" -a \
  -f "$tmp/root/usr/share/doc/kestrel/examples/DEMO01.exe"
check "shipped database has no fixes" sh -c \
  "! grep -v '^;' '$tmp/root/etc/kestrel/Kestrel.ini' | grep -q '[^[:space:]]'"

mkdir "$tmp/work"
cp "$root/examples/DEMO01.exe" "$tmp/work/"
(cd "$tmp/work" && "$tmp/root/usr/bin/kestrel" DEMO01.exe >out.txt)
check "no fixes with the shipped database" test $? -eq 101
cp "$root/examples/Kestrel.ini" "$tmp/root/etc/kestrel/Kestrel.ini"
(cd "$tmp/work" && "$tmp/root/usr/bin/kestrel" DEMO01.exe >out.txt)
check "installed tool fixes the demo" test $? -eq 0
check "report names the copy" grep -qx "DEMO01_Fixed.exe" "$tmp/work/out.txt"
check "copy holds exactly the fixes" expect_demo_fixed "$tmp/work/DEMO01.exe" \
  "$tmp/work/DEMO01_Fixed.exe"
check "input unchanged" cmp -s "$root/examples/DEMO01.exe" "$tmp/work/DEMO01.exe"

# --- the Windows zip ---
mkdir "$tmp/zip"
(cd "$tmp/zip" && cmake -E tar xf "$zip")
check "zip layout" test -f "$tmp/zip/Kestrel.exe" -a -f "$tmp/zip/Kestrel.ini" -a \
  -f "$tmp/zip/README.txt" -a -f "$tmp/zip/examples/DEMO01.exe"
check "zip release is PE32 for i386" sh -c \
  "i686-w64-mingw32-objdump -p '$tmp/zip/Kestrel.exe' | grep -q 'Magic.*010b'"
crlf_only() { [ "$(grep -c $'\r$' "$1")" = "$(wc -l < "$1")" ] && [ "$(wc -l < "$1")" -gt 0 ]; }
check "README has Windows line endings" crlf_only "$tmp/zip/README.txt"
cp "$win64" "$tmp/zip/Kestrel.exe"
"$root/tools/wine-run.sh" --start
(cd "$tmp/zip/examples" && "$root/tools/wine-run.sh" ../Kestrel.exe DEMO01.exe >out.txt)
check "zip layout runs under Wine" test $? -eq 0
"$root/tools/wine-run.sh" --stop
check "Wine copy holds exactly the fixes" expect_demo_fixed \
  "$tmp/zip/examples/DEMO01.exe" "$tmp/zip/examples/DEMO01_Fixed.exe"

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
