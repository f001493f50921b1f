#!/usr/bin/env bash
# cpack -G DEB builds a Debian package whose control data names the
# libraries the programs need, whose contents are the two stripped programs
# and their compressed pages, owned by root, and that lintian passes. Then
# the package is installed and its programs run.
#
# Where it is installed: with TRELVAN_TEST_DPKG_INSTALL=1 (CI sets it) and
# as root, dpkg -i installs it into the system, and it is purged again
# whatever the outcome; a system that already has a trelvan package is left
# alone. Everywhere else dpkg -x unpacks it into a temporary directory, and
# its dependencies are checked against the installed packages.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
source "$(dirname "$0")/installed_checks.sh"
begin_test "$@"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  fail "cpack failed: $(cat "$work/cpack.log")"
packages=("$work"/out/*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb"
deb=${packages[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trelvan ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture $(field Architecture)"
depends=$(field Depends)
for library in 'libc6' 'libstdc\+\+6'; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done

# Contents: path, owner and mode of every entry.
contents=$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort -k3)
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/trelvan
-rwxr-xr-x root/root ./usr/bin/trelvan-make
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/trelvan-make.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/trelvan.1.gz"
[ "$contents" = "$expected" ] || fail "package contents:"$'\n'"$contents"

dpkg-deb -x "$deb" "$work/root"
for program in trelvan trelvan-make; do
  file "$work/root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
check_pages "$work/root/usr/share/man/man1"

# The project has not chosen its licence and keeps no Debian changelog yet,
# so the package has no copyright file and no changelog; lintian may say
# nothing else.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --suppress-tags no-copyright-file,no-changelog "$deb" \
    >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
fi

if [ "${TRELVAN_TEST_DPKG_INSTALL:-}" = 1 ] && [ "$(id -u)" -eq 0 ] &&
  ! dpkg-query -W -f='${Status}' trelvan 2>/dev/null | grep -q 'ok installed'; then
  trap 'dpkg --purge trelvan >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
  [ "$(man -w trelvan)" = /usr/share/man/man1/trelvan.1.gz ] || fail "man does not find trelvan(1)"
  check_programs /usr/bin "$version" "$work"
  dpkg --purge trelvan >"$work/dpkg.log" 2>&1 || fail "dpkg --purge: $(cat "$work/dpkg.log")"
  [ ! -e /usr/bin/trelvan ] && [ ! -e /usr/share/man/man1/trelvan.1.gz ] ||
    fail "files left after dpkg --purge"
  echo "the package installs with dpkg -i, runs, and is purged again"
else
  # What dpkg -i would refuse: a dependency that the system does not meet.
  while read -r name operator wanted; do
    installed=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || fail "$name is not installed"
    [ -z "$operator" ] || dpkg --compare-versions "$installed" "$operator" "$wanted" ||
      fail "$name $installed does not meet $operator $wanted"
  done < <(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ ]+)( \(([^ ]+) ([^)]+)\))?$/\1 \3 \4/')
  check_programs "$work/root/usr/bin" "$version" "$work"
  echo "the package is right; unpacked with dpkg -x, its programs run"
fi
