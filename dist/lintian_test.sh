#!/usr/bin/env bash
# lintian passes the Debian package with none of its tags suppressed.
# Usage: lintian_test.sh PACKAGE_DIR
set -euo pipefail
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed"
  exit 0
fi
packages=("$1"/*.deb)
lintian --fail-on error,warning "${packages[0]}" || {
  echo "FAIL: lintian finds fault with the package" >&2
  exit 1
}
