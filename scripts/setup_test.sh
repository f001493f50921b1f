#!/usr/bin/env bash
# scripts/setup.sh against a package database of chosen states: a package
# whose triggers are still to run is installed; every other state, and an
# unknown package, is installed again; apt-get waits for the lock another
# apt-get holds. dpkg-query and apt-get are stand-ins that read the states
# from a file and log their calls.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
status=$(awk -v p="${!#}" '$1 == p { $1 = ""; sub(/^ /, ""); print }' "$STATES")
[ -n "$status" ] || { echo "dpkg-query: no packages found matching ${!#}" >&2; exit 1; }
printf '%s' "$status"
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "$*" >>"$LOG"
STUB
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"
# sudo is left out when the test runs as root; elsewhere it is a stand-in.
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/sudo"

export STATES=$work/states LOG=$work/log
{
  for package in cmake ninja-build; do echo "$package install ok installed"; done
  echo "g++ install ok triggers-pending"
  echo "xz-utils install ok triggers-awaited"
  echo "man-db install ok half-configured"
  echo "strace deinstall ok config-files"
} >"$STATES"

PATH="$work/bin:$PATH" bash "$here/setup.sh" --programs >/dev/null
[ ! -e "$LOG" ] || fail "--programs with all three present ran apt-get: $(cat "$LOG")"

PATH="$work/bin:$PATH" bash "$here/setup.sh" --programs xz-utils man-db strace extra-package >/dev/null
expected="-o DPkg::Lock::Timeout=300 update -qq
-o DPkg::Lock::Timeout=300 install -y -qq man-db strace extra-package"
[ "$(cat "$LOG")" = "$expected" ] || fail "apt-get calls: $(cat "$LOG")"
echo ok
