#!/usr/bin/env bash
# cmake --install into a fresh prefix gives the two programs in bin/ and
# their manual pages in share/man/man1/, and nothing else; the pages lint
# clean and the programs run from there.
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
source "$(dirname "$0")/installed_checks.sh"
begin_test "$@"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

listing=$(cd "$work/prefix" && find . -type f | sort)
expected=$(printf '%s\n' ./bin/trelvan ./bin/trelvan-make \
  ./share/man/man1/trelvan-make.1 ./share/man/man1/trelvan.1)
[ "$listing" = "$expected" ] || fail "installed files:"$'\n'"$listing"
for program in trelvan trelvan-make; do
  [ -x "$work/prefix/bin/$program" ] || fail "bin/$program is not executable"
done

check_pages "$work/prefix/share/man/man1"
check_programs "$work/prefix/bin" "$version" "$work"
echo "installed into a fresh prefix: files, pages and programs are right"
