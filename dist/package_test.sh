#!/usr/bin/env bash
# The Debian package that make_package.sh made has control data naming the
# libraries the programs need, and its contents are the two stripped and
# hardened programs, their compressed pages, the copyright file (the MIT
# licence in Debian's machine-readable form) and the changelog, owned by
# root. Then the package is installed and its programs run (lintian_test.sh
# runs lintian on it).
#
# Where it is installed: with TRELVAN_TEST_DPKG_INSTALL=1 (CI sets it) and
# as root, dpkg -i installs it into the system, and it is purged again
# whatever the outcome; a system that already has a trelvan package is left
# alone. Everywhere else dpkg -x unpacks it into a temporary directory, and
# its dependencies are checked against the installed packages.
# Usage: package_test.sh PACKAGE_DIR VERSION FORTIFIED (ON when the build
# uses the fortified calls; a sanitizer build does not)
set -euo pipefail
source "$(dirname "$0")/installed_checks.sh"
begin_test "$1" "$2"
fortify=$3
packages=("$1"/*.deb)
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
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/trelvan/
-rw-r--r-- root/root ./usr/share/doc/trelvan/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/trelvan/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/trelvan-make.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/trelvan.1.gz"
[ "$contents" = "$expected" ] || fail "package contents:"$'\n'"$contents"

dpkg-deb -x "$deb" "$work/root"
# The programs are stripped and hardened: position-independent, with full
# RELRO (every relocation done at start-up, then read-only), a stack
# protector, and the C library's fortified calls where the compiler could
# not prove a call safe (trelvan-make has such calls).
fortified=0
for program in trelvan trelvan-make; do
  binary=$work/root/usr/bin/$program
  grep -q ', stripped' <<<"$(file "$binary")" || fail "$program is not stripped"
  dynamic=$(readelf -dW "$binary")
  grep -Eq 'Type: +DYN' <<<"$(readelf -hW "$binary")" && grep -q 'Flags:.*PIE' <<<"$dynamic" ||
    fail "$program is not position-independent"
  grep -q GNU_RELRO <<<"$(readelf -lW "$binary")" && grep -Eq 'Flags:.*\bNOW\b' <<<"$dynamic" ||
    fail "$program has no full RELRO"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program has no stack protector"
  if grep -Eq '__[a-z]+_chk\b' <<<"$(grep -v __stack_chk_fail <<<"$symbols")"; then
    fortified=$((fortified + 1))
  fi
done
[ "$fortify" != ON ] || [ "$fortified" -gt 0 ] || fail "neither program calls the fortified C library"
check_pages "$work/root/usr/share/man/man1"

# The copyright file is Debian's machine-readable format and gives the MIT
# (Expat) licence of the Trelvan developers for every file, word for word
# as LICENSE has it; the changelog's latest entry is this version.
licence=$(dirname "$0")/../LICENSE
grep -q '^Copyright (c) 2026 The Trelvan developers$' "$licence" || fail "LICENSE names no holder"
doc=$work/root/usr/share/doc/trelvan
/usr/bin/python3 - "$doc/copyright" "$licence" <<'PYTHON' || fail "the copyright file"
import sys
from debian.copyright import Copyright
with open(sys.argv[1]) as copyright_file:
    copyright = Copyright(copyright_file, strict=True)
files = copyright.find_files_paragraph("any/file.cc")
assert files is not None and files.files == ("*",), "no paragraph for every file"
assert files.copyright == "2026 The Trelvan developers", files.copyright
assert files.license.synopsis == "Expat", files.license.synopsis
texts = [p.license.text for p in copyright.all_license_paragraphs() if p.license.synopsis == "Expat"]
with open(sys.argv[2]) as licence:
    words = licence.read().split()
permission = words[words.index("Permission"):]
assert len(texts) == 1 and texts[0].split() == permission, "the licence text differs from LICENSE"
PYTHON
latest=$(dpkg-parsechangelog -l "$doc/changelog.gz" -S Version 2>&1) || fail "changelog: $latest"
[ "$latest" = "$version" ] || fail "the changelog's latest entry is $latest, not $version"

if [ "${TRELVAN_TEST_DPKG_INSTALL:-}" = 1 ] && [ "$(id -u)" -eq 0 ] &&
  ! grep -q 'ok installed' <<<"$(dpkg-query -W -f='${Status}' trelvan 2>/dev/null)"; then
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
