#!/usr/bin/env bash
# Unpacks the packages, checks what they hold and runs what they install.
#   package_test.sh DEB_BUILD ZIP_BUILD WIN64_BUILD
# The build directories `make package` and `make windows-x64` leave: the
# .deb and its programs.txt (the programs shipped, one a line) in DEB_BUILD,
# the zip in ZIP_BUILD. Exit status 77 (skipped) while a package is not
# there. The .deb is linted, then
# unpacked into a temporary root and its tool run through the bin/ link,
# with the database link followed inside that root. The zip holds the 32-bit
# release, which cannot run here: its contents and resources are checked,
# and the same layout is run under Wine with the 64-bit build's programs in
# the release's place.
set -uo pipefail
shopt -s nullglob
debs=("$1"/kestrel_*_amd64.deb) zips=("$2"/Kestrel-*-windows-x86.zip)
if [ ${#debs[@]} -ne 1 ] || [ ${#zips[@]} -ne 1 ] || [ ! -f "$1/programs.txt" ] ||
   [ ! -d "$3" ]; then
  echo "skipped: no single .deb in $1, zip in $2 and build in $3: make package windows-x64"
  exit 77
fi
mapfile -t programs <"$1/programs.txt"
deb=$(realpath "${debs[0]}") zip=$(realpath "${zips[0]}") win64=$(realpath "$3")
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d /tmp/kestrel-package-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
source "$root/tests/check_lib.sh"
version=$(project_version)
# A program's name on Windows: the tool itself is Kestrel.exe.
windows_name() { if [ "$1" = kestrel ]; then echo Kestrel.exe; else echo "$1.exe"; fi; }
same_text() { cmp -s <(tr -d '\r' <"$1") "$2"; }
# The files under DIR, compressed ones read through, that hold a placeholder
# domain: an address nobody answers must not ship.
placeholders() {
  find "$1" -type f -print0 | while IFS= read -r -d '' f; do
    if [[ $f == *.gz ]]; then zcat "$f"; else cat "$f"; fi |
      grep -aqiE 'example\.(org|com|net)' && echo "$f"
  done
}

# --- the Debian package ---
check "lintian: no error or warning" lintian --fail-on error,warning "$deb"
dpkg-deb -x "$deb" "$tmp/root"
doc=$tmp/root/usr/share/doc/kestrel
check "conffile declared" sh -c "dpkg-deb -I '$deb' conffiles | grep -qx /etc/kestrel/Kestrel.ini"
for p in "${programs[@]}"; do
  check "$p: executable" test -x "$tmp/root/usr/lib/kestrel/$p"
  check "$p: bin link" links_to "$tmp/root/usr/bin/$p" "../lib/kestrel/$p"
  check "$p: man page" sh -c "zcat '$tmp/root/usr/share/man/man1/$p.1.gz' | grep -qi '^.TH $p 1'"
  elf=$tmp/root/usr/lib/kestrel/$p
  check "$p: hardened: PIE, bind now" sh -c "readelf -d '$elf' | grep -q 'FLAGS_1.*NOW.*PIE'"
  check "$p: hardened: read-only relocations" sh -c "readelf -lW '$elf' | grep -q GNU_RELRO"
  check "$p: hardened: stack protector" sh -c "readelf --dyn-syms -W '$elf' | grep -q __stack_chk_fail"
done
check "database link is absolute" links_to "$tmp/root/usr/lib/kestrel/Kestrel.ini" \
  /etc/kestrel/Kestrel.ini
check "examples" test -f "$doc/examples/Kestrel.ini" -a -f "$doc/examples/DEMO01.exe"
check "guide" cmp -s "$doc/database.md" "$root/docs/database.md"
check "copyright names the licence" grep -qx "License: Expat" "$doc/copyright"
# DEP-5 indents the terms by one space and writes a blank line as " .".
check "copyright holds LICENSE's terms" cmp -s \
  <(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
  <(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE")
check "upstream changelog" cmp -s <(zcat "$doc/changelog.gz") "$root/CHANGELOG.md"
check "Debian changelog names this version" test \
  "$(zcat "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)" = \
  "$(dpkg-deb -f "$deb" Version)"
check "package version is the project's" sh -c "dpkg-deb -f '$deb' Version | grep -q '^$version-'"
check "no placeholder address in any shipped file" test -z "$(placeholders "$tmp/root")"
check "shipped database has no fixes" sh -c \
  "! grep -v '^;' '$tmp/root/etc/kestrel/Kestrel.ini' | grep -q '[^[:space:]]'"

# Inside the unpacked root, the absolute link is followed to the root's own
# configuration file.
ln -sfn "$tmp/root$(readlink "$tmp/root/usr/lib/kestrel/Kestrel.ini")" \
  "$tmp/root/usr/lib/kestrel/Kestrel.ini"
mkdir "$tmp/work"
cp "$root/examples/DEMO01.exe" "$tmp/work/"
(cd "$tmp/work" && "$tmp/root/usr/bin/kestrel" DEMO01.exe >out.txt)
check "no fixes with the shipped database" test $? -eq 101
check "says there are none" grep -q "^Donot have this bios's fix information.$" "$tmp/work/out.txt"
check "and who can add them" grep -qx "Feedback to the author of your Kestrel.ini to get help." \
  "$tmp/work/out.txt"
# As the database's own comment says: append the example.
cat "$doc/examples/Kestrel.ini" >>"$tmp/root/etc/kestrel/Kestrel.ini"
(cd "$tmp/work" && "$tmp/root/usr/bin/kestrel" DEMO01.exe >out.txt)
check "installed tool fixes the demo" test $? -eq 0
check "report names the copy" grep -qx "DEMO01_Fixed.exe" "$tmp/work/out.txt"
check "copy holds exactly the fixes" expect_demo_fixed "$tmp/work/DEMO01.exe" \
  "$tmp/work/DEMO01_Fixed.exe"
check "input unchanged" cmp -s "$root/examples/DEMO01.exe" "$tmp/work/DEMO01.exe"

# --- the Windows zip ---
mkdir "$tmp/zip"
(cd "$tmp/zip" && cmake -E tar xf "$zip")
expected=(Kestrel.ini README.txt LICENSE.txt CHANGELOG.txt database.txt "Fix dropped file.cmd"
  examples/DEMO01.exe)
for p in "${programs[@]}"; do expected+=("$(windows_name "$p")"); done
check "zip holds exactly its files" test \
  "$(cd "$tmp/zip" && find . -type f | sed 's|^\./||' | sort)" = \
  "$(printf '%s\n' "${expected[@]}" | sort)"
crlf_only() { [ "$(grep -c $'\r$' "$1")" = "$(wc -l < "$1")" ] && [ "$(wc -l < "$1")" -gt 0 ]; }
for text in README.txt LICENSE.txt CHANGELOG.txt database.txt Kestrel.ini "Fix dropped file.cmd"; do
  check "$text has Windows line endings" crlf_only "$tmp/zip/$text"
done
check "no placeholder address in the zip" test -z "$(placeholders "$tmp/zip")"
check "Kestrel.ini is the example" same_text "$tmp/zip/Kestrel.ini" "$root/examples/Kestrel.ini"
check "the drop script is the one for Windows" same_text "$tmp/zip/Fix dropped file.cmd" \
  "$root/packaging/windows/Fix dropped file.cmd"
check "README.txt is the one for Windows" same_text "$tmp/zip/README.txt" \
  "$root/packaging/windows/README.txt"
check "LICENSE.txt" same_text "$tmp/zip/LICENSE.txt" "$root/LICENSE"
check "CHANGELOG.txt" same_text "$tmp/zip/CHANGELOG.txt" "$root/CHANGELOG.md"
check "database.txt is the guide" same_text "$tmp/zip/database.txt" "$root/docs/database.md"

numeric_version="$(echo "$version" | sed 's/\./, /g'), 0"
for p in "${programs[@]}"; do
  exe=$tmp/zip/$(windows_name "$p")
  check "$p: release is PE32 for i386" sh -c \
    "i686-w64-mingw32-objdump -p '$exe' | grep -q 'Magic.*010b'"
  i686-w64-mingw32-windres -i "$exe" -O rc >"$tmp/$p.rc" 2>&1
  check "$p: version resource" grep -q "FILEVERSION $numeric_version" "$tmp/$p.rc"
  check "$p: version string" grep -q "VALUE \"ProductVersion\", \"$version\"" "$tmp/$p.rc"
  check "$p: original file name" grep -q \
    "VALUE \"OriginalFilename\", \"$(windows_name "$p")\"" "$tmp/$p.rc"
  check "$p: manifest runs as invoker" grep -q 'requestedExecutionLevel level=""asInvoker""' \
    "$tmp/$p.rc"
  check "$p: manifest sets the UTF-8 code page" grep -q '<activeCodePage [^>]*>UTF-8<' \
    "$tmp/$p.rc"
  cp "$win64/$(windows_name "$p")" "$exe"
done
"$root/tools/wine-run.sh" --start
(cd "$tmp/zip/examples" && "$root/tools/wine-run.sh" ../Kestrel.exe DEMO01.exe >out.txt)
check "zip layout runs under Wine" test $? -eq 0
check "Wine copy holds exactly the fixes" expect_demo_fixed \
  "$tmp/zip/examples/DEMO01.exe" "$tmp/zip/examples/DEMO01_Fixed.exe"
# The shipped drop script, on the example beside the zip's Kestrel.exe (the
# cases it handles are tests/drop_script_test.sh's).
rm "$tmp/zip/examples/DEMO01_Fixed.exe"
zip_win="Z:${tmp//\//\\}\\zip"
(cd "$tmp/zip" && unset CMDCMDLINE && "$root/tools/wine-run.sh" cmd /c call \
  "$zip_win\\Fix dropped file.cmd" "$zip_win\\examples\\DEMO01.exe" </dev/null >drop.txt)
check "zip's drop script runs under Wine" test $? -eq 0
check "zip's drop script shows the status" grep -aqx $'==== Status 0: fixed.\r' "$tmp/zip/drop.txt"
check "zip's drop script's copy holds exactly the fixes" expect_demo_fixed \
  "$tmp/zip/examples/DEMO01.exe" "$tmp/zip/examples/DEMO01_Fixed.exe"
"$root/tools/wine-run.sh" --stop

summary package
