#!/usr/bin/env bash
# Runs a Windows program under Wine with a prefix of the project's own.
#   wine-run.sh PROGRAM ARGS...   run it (creating the prefix on first use)
#   wine-run.sh --start           create the prefix if needed and keep one Wine
#                                 server with its services up for a test run
#   wine-run.sh --stop            end that server and everything under it
set -euo pipefail
export WINEDEBUG=-all
# One prefix per checkout: --stop ends every Wine process of its prefix, which
# must never reach into another checkout's test run.
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${KESTREL_WINEPREFIX:-/tmp/kestrel-wine-$(id -u)-$(printf %s "$root" | cksum | cut -d' ' -f1)}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

ensure_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$WINE" wineboot -i >/dev/null 2>&1 </dev/null
  ) 9>"$WINEPREFIX.lock"
}

case "${1:-}" in
  --start)
    ensure_prefix
    # Started with no inherited output, so that Wine's helper processes never
    # hold a test's pipe open.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
    "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
    ;;
  --stop)
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    ensure_prefix
    exec "$WINE" "$@"
    ;;
esac
