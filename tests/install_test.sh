#!/usr/bin/env bash
# Builds and installs Kestrel as the ordinary user nobody, as a user does
# in a copy of the sources of their own, and runs what it installed.
#   install_test.sh
# The configuration directory follows the prefix installed to, by
# GNUInstallDirs' rule: PREFIX/etc, but /etc for /usr and /etc/opt/... for
# /opt/... (those two staged under DESTDIR). The database link beside the
# executable points there, absolutely; a second install keeps the database.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d /tmp/kestrel-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
source "$root/tests/check_lib.sh"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
build=$tmp/build
build_as_nobody() {
  # A Release build, the common one, with every warning an error.
  as_nobody sh -c 'cmake -S "$1" -B "$2" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
                     -DKESTREL_WERROR=ON && cmake --build "$2" -j "$3"' \
    sh "$tmp/src" "$build" "$(nproc)" >"$tmp/log" 2>&1 || { cat "$tmp/log"; return 1; }
}
install_as_nobody() {  # install_as_nobody PREFIX [DESTDIR]
  as_nobody env DESTDIR="${2:-}" cmake --install "$build" --prefix "$1" >"$tmp/log" 2>&1 \
    || { cat "$tmp/log"; return 1; }
}
# The user's own copy of the sources, without the repository and builds.
tar -C "$root" --exclude=./.git --exclude='./build*' -cf - . | (mkdir "$tmp/src" && tar -C "$tmp/src" -xf -) \
  || { echo "FAILED: copy of the sources"; exit 1; }
chown -R 65534:65534 "$tmp"
check "build as nobody" build_as_nobody
mapfile -t programs <"$build/programs.txt"

# --- a prefix of the user's own ---
p=$tmp/prefix
check "install to a prefix as nobody" install_as_nobody "$p"
for program in "${programs[@]}"; do
  check "$program: executable" test -x "$p/lib/kestrel/$program"
  check "$program: bin link" links_to "$p/bin/$program" "../lib/kestrel/$program"
  check "$program: man page" test -f "$p/share/man/man1/$program.1.gz"
done
check "database link to PREFIX/etc" links_to "$p/lib/kestrel/Kestrel.ini" \
  "$p/etc/kestrel/Kestrel.ini"
check "database template" cmp -s "$p/etc/kestrel/Kestrel.ini" "$root/packaging/Kestrel.ini"
check "links in the install manifest" grep -qx "$p/lib/kestrel/Kestrel.ini" \
  "$build/install_manifest.txt"
# Debian's own files belong to the .deb only; a prefix gets the licence and
# changelog as they are.
d=$p/share/doc/kestrel
check "licence and changelog as they are" cmp -s "$d/LICENSE" "$root/LICENSE"
check "no Debian changelog" test ! -e "$d/changelog.Debian.gz"
check "no DEP-5 copyright" test ! -e "$d/copyright"
check "installed tool runs" test "$(as_nobody "$p/bin/kestrel" --version)" = \
  "kestrel $(project_version)"

# The README's way to try the example: append its database, run the image.
as_nobody sh -c "cat '$p/share/doc/kestrel/examples/Kestrel.ini' >>'$p/etc/kestrel/Kestrel.ini'"
as_nobody mkdir "$tmp/work"
as_nobody cp "$p/share/doc/kestrel/examples/DEMO01.exe" "$tmp/work/"
(cd "$tmp/work" && as_nobody "$p/bin/kestrel" DEMO01.exe >out.txt)
check "example appended to the template fixes the demo" test $? -eq 0
check "copy holds exactly the fixes" expect_demo_fixed "$tmp/work/DEMO01.exe" \
  "$tmp/work/DEMO01_Fixed.exe"

# kestrel-check through its bin link: findings name the file the database
# link leads to, the one to edit, and a file without fixes is explained.
as_nobody sh -c "printf 'Foo=1\n' >>'$p/etc/kestrel/Kestrel.ini'"
as_nobody cp "$tmp/work/DEMO01.exe" "$tmp/work/DEMO01 (1).exe"
(cd "$tmp/work" && as_nobody "$p/bin/kestrel-check" "DEMO01 (1).exe" >check.txt)
check "kestrel-check: findings name the file to edit" \
  grep -q "^$p/etc/kestrel/Kestrel.ini:[0-9]*: warning KC303: key \"Foo\"" "$tmp/work/check.txt"
check "kestrel-check: the database a 101 read" grep -qxF "DEMO01 (1).exe: note: kestrel looks up \
section [DEMO01 (1)] in $p/lib/kestrel/Kestrel.ini, beside its real executable, a link to \
$p/etc/kestrel/Kestrel.ini" "$tmp/work/check.txt"
check "kestrel-check: the section near a 101's" grep -q "^DEMO01 (1).exe: note: the database \
has no section \[DEMO01 (1)\]; the nearest: \[DEMO01\] on line [0-9]*$" "$tmp/work/check.txt"

edited=$(cat "$p/etc/kestrel/Kestrel.ini")
check "install again as nobody" install_as_nobody "$p"
check "the user's database is kept" test "$(cat "$p/etc/kestrel/Kestrel.ini")" = "$edited"

# --- /usr and /opt/..., staged ---
for case in "/usr /etc/kestrel" "/opt/kestrel /etc/opt/kestrel/kestrel"; do
  read -r prefix etc <<<"$case"
  d=$tmp/stage${prefix//\//-}
  check "install $prefix under DESTDIR" install_as_nobody "$prefix" "$d"
  check "$prefix: database in $etc" cmp -s "$d$etc/Kestrel.ini" "$root/packaging/Kestrel.ini"
  check "$prefix: database link to $etc" links_to "$d$prefix/lib/kestrel/Kestrel.ini" \
    "$etc/Kestrel.ini"
  check "$prefix: bin link" links_to "$d$prefix/bin/kestrel" ../lib/kestrel/kestrel
done

summary install
