#!/usr/bin/env bash
# Installs, with apt-get, whichever of the named Debian packages are missing.
set -euo pipefail
missing=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
# Another install may be running (a fresh machine's own updates): wait for
# the package manager instead of failing at once, up to ten minutes. The
# install waits by itself; the update does not, so it is tried again.
for attempt in $(seq 120); do
  if out=$($SUDO apt-get update -qq 2>&1); then break; fi
  if ! grep -q "Could not get lock" <<<"$out" || [ "$attempt" -eq 120 ]; then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  sleep 5
done
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  "${missing[@]}" </dev/null
