# Shared by the shell tests: sourced, never run.
passed=0 failed=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1"; fi
}
# Prints the tally and succeeds when nothing failed: `summary NAME`.
summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
links_to() { [ "$(readlink "$1")" = "$2" ]; }
# The demo's two fixes: EB 0C at 0x207, 01 at 0x410, nothing else.
expect_demo_fixed() {
  [ "$(cmp -l "$1" "$2" | tr -s ' ' | sed 's/^ //')" = "$(printf '520 164 353\n1041 0 1')" ]
}
# The version CMakeLists.txt declares.
project_version() {
  sed -n 's/^project(Kestrel VERSION \([0-9.]*\).*/\1/p' "$(dirname "${BASH_SOURCE[0]}")/../CMakeLists.txt"
}
