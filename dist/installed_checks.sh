# Checks of an installed trelvan, shared by install_test.sh and
# package_test.sh (sourced; they set -euo pipefail). Each check prints what
# is wrong and ends the test with status 1.

# The test's arguments, BUILD_DIR and VERSION, in build and version, and a
# fresh directory in work that goes when the test ends.
begin_test() {
  build=$1
  version=$2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The manual page files in a man1 directory: each renders through man
# without a warning and passes mandoc's lint with nothing to say.
check_pages() {
  local man1=$1
  local page warnings
  for page in "$man1"/trelvan.1* "$man1"/trelvan-make.1*; do
    [ -f "$page" ] || fail "no manual page $page"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null) ||
      fail "man cannot show $page: $warnings"
    [ -z "$warnings" ] || fail "man warns about $page: $warnings"
    warnings=$(mandoc -T lint "$page" 2>&1) || fail "mandoc lint of $page: $warnings"
    [ -z "$warnings" ] || fail "mandoc lint of $page: $warnings"
  done
  grep -q 'TRELVAN_DRIVE_C' <<<"$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$man1"/trelvan.1* 2>/dev/null)" ||
    fail "the page of trelvan does not describe the drives"
}

# Runs a command with no controlling terminal and no input, as a user's
# script would: its console is standard error.
run_detached() {
  setsid -w "$@" </dev/null
}

# The programs in bindir run: trelvan-make answers --version and --help,
# trelvan answers -h, and a self-applying patch made with the default
# applier (the trelvan beside trelvan-make), kept under long names and
# started by its full path, brings a copy of a tree up to date.
check_programs() {
  local bindir=$1 version=$2 work=$3
  local out err status
  out=$(run_detached "$bindir/trelvan-make" --version 2>"$work/err") || fail "trelvan-make --version failed"
  [ "$out" = "trelvan-make $version" ] || fail "trelvan-make --version says '$out'"
  [ ! -s "$work/err" ] || fail "trelvan-make --version wrote on standard error: $(cat "$work/err")"
  out=$(run_detached "$bindir/trelvan-make" --help 2>"$work/err") || fail "trelvan-make --help failed"
  case $out in
    "Usage: trelvan-make [options] -o PATCH OLD... NEW"*--version*) ;;
    *) fail "trelvan-make --help says: $out" ;;
  esac
  [ ! -s "$work/err" ] || fail "trelvan-make --help wrote on standard error"
  out=$(run_detached "$bindir/trelvan" -h 2>"$work/err") || fail "trelvan -h failed"
  case $out in
    "Usage: Trelvan [options] patchname [old] [new]"*) ;;
    *) fail "trelvan -h says: $out" ;;
  esac
  grep -q "^Trelvan $version for DOS" "$work/err" ||
    fail "trelvan -h showed no banner of version $version: $(cat "$work/err")"

  mkdir -p "$work/OLD/DATA" "$work/NEW/DATA" "$work/C" "$work/TMP" "$work/Downloads for tests"
  seq 1 5000 >"$work/OLD/GAME.EXE"
  { seq 1 2500; echo fixed; seq 2501 5200; } >"$work/NEW/GAME.EXE"
  echo level one >"$work/OLD/DATA/LEVEL1.DAT"
  echo level one >"$work/NEW/DATA/LEVEL1.DAT"
  echo level two >"$work/NEW/DATA/LEVEL2.DAT"
  (cd "$work" && run_detached "$bindir/trelvan-make" --tree --self -o UPDATE OLD NEW) ||
    fail "trelvan-make --self with the default applier failed"
  local program="$work/Downloads for tests/game-update"
  mv "$work/UPDATE" "$program"
  cp -r "$work/OLD" "$work/GAME"
  # No terminal: the key wait after the info text goes on at once.
  status=0
  out=$(cd "$work" && TMP="$work/TMP" TRELVAN_DRIVE_C="$work/C" run_detached "$program" GAME 2>"$work/err") ||
    status=$?
  [ "$status" -eq 0 ] || fail "the self-applying patch ended with $status: $(cat "$work/err")"
  [ "${out: -5}" = "Done." ] || fail "the self-applying patch did not end with Done.: $out"
  diff -r --exclude=BACKUP "$work/NEW" "$work/GAME" >/dev/null || fail "GAME is not NEW after the patch"
  cmp -s "$work/OLD/GAME.EXE" "$work/GAME/BACKUP/GAME.EXE" || fail "no backup of GAME.EXE"
}
