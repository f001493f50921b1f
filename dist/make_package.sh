#!/usr/bin/env bash
# cpack -G DEB makes the Debian package of a build, as the one .deb in a
# fresh directory, for the package tests.
# Usage: make_package.sh BUILD_DIR PACKAGE_DIR
set -euo pipefail
build=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out/cpack" >"$out/cpack.log" 2>&1) || {
  echo "FAIL: cpack failed: $(cat "$out/cpack.log")" >&2
  exit 1
}
packages=("$out"/cpack/*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || {
  echo "FAIL: cpack made no single .deb" >&2
  exit 1
}
mv "${packages[0]}" "$out/"
rm -rf "$out/cpack"
