#!/usr/bin/env bash
# Cross-builds trelvan.exe, trelvan-make.exe and the Windows tests with
# MinGW-w64 and runs them under Wine: the test program (the tests that need
# no POSIX host and those of the Windows host layer), then trelvan.exe end to
# end against the Linux trelvan on the same patches, made by the Linux
# trelvan-make, and trelvan-make.exe, whose patches must equal the Linux
# trelvan-make's byte for byte.
#
# Wine runs in a fresh prefix without a display. Its drives are C: (the
# prefix's own, which holds the programs), D: (empty), E: (a directory that
# does not exist, as a drive that is not ready), F: (the self-applying
# patch's target) and H: (the other cases), all temporary directories; the
# host root is no drive, so the disk search never walks a real disk.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh g++-mingw-w64-x86-64-posix googletest wine64
bash scripts/build.sh build
bash scripts/build.sh build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

work=$(mktemp -d /tmp/trelvan-wine-XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Local time is not UTC, so that stamps show the conversion.
export TZ=America/New_York

"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w
rm -f "$WINEPREFIX"/dosdevices/*:
mkdir -p "$work/empty" "$work/d" "$work/f"
ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
ln -s "$work/empty" "$WINEPREFIX/dosdevices/d:"
ln -s "$work/not-ready" "$WINEPREFIX/dosdevices/e:"
ln -s "$work/d" "$WINEPREFIX/dosdevices/f:"
ln -s "$work/f" "$WINEPREFIX/dosdevices/h:"
programs=$WINEPREFIX/drive_c/trelvan
mkdir -p "$programs"
cp build-windows/trelvan.exe build-windows/trelvan-make.exe build-windows/trelvan_tests.exe \
  build-windows/trelvan_hold_open.exe "$programs/"

echo "== The tests under Wine"
# Entries that Wine shows but makes none of itself, made on the host side
# for the tests of the host layer: a FIFO and links, one to a device.
mkdir -p "$work/f/entries/DIR"
touch "$work/f/entries/FILE.DAT"
ln -s FILE.DAT "$work/f/entries/LINK.DAT"
ln -s NOWHERE "$work/f/entries/DANGLING"
ln -s DIR "$work/f/entries/DIRLINK"
ln -s /dev/null "$work/f/entries/DEVICE"
mkfifo "$work/f/entries/FIFO"
export TRELVAN_HOST_ENTRIES='H:\entries'
# A test that hangs fails the run instead of holding it up.
(cd "$programs" && timeout 900 "$wine" trelvan_tests.exe --gtest_brief=1)

echo "== trelvan.exe end to end, against the Linux trelvan"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The patches and their inputs, made on Linux.
inputs=$work/inputs
mkdir -p "$inputs/OLD/DATA" "$inputs/NEW/DATA"
(
  cd "$inputs"
  seq 1 20000 > old.dat
  { seq 1 9000; echo 'fixed here'; seq 9001 20500; } > new.dat
  { printf 'GAME v1\n'; seq 1 20000; } > OLD/GAME.EXE
  { printf 'GAME v2\n'; seq 1 9000; printf 'bug fixed\n'; seq 9001 20500; } > NEW/GAME.EXE
  seq 1 3000 > OLD/DATA/LEVEL1.DAT
  { seq 1 1500; printf 'a new wall\n'; seq 1501 3000; } > NEW/DATA/LEVEL1.DAT
  seq 7 7 700 > NEW/DATA/LEVEL2.DAT
  printf 'How to play.\n' | tee OLD/README.TXT > NEW/README.TXT
  "$root/build/trelvan-make" -o SINGLE.PAT old.dat new.dat
  printf 'Gr\xc3\xbc\xc3\x9fe \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\n' > INFO.TXT
  "$root/build/trelvan-make" --info INFO.TXT -o INFO.PAT old.dat new.dat
  "$root/build/trelvan-make" --tree --backup BACKUP -o TREE.PAT OLD NEW
  head -c 3000 SINGLE.PAT > CORRUPT.PAT
  tail -c 200 SINGLE.PAT >> CORRUPT.PAT
  "$root/build/trelvan-make" --self --applier "$root/build/trelvan" -o SELF old.dat new.dat
  "$root/build/trelvan-make" --self --applier "$root/build-windows/trelvan.exe" -o SELF.EXE \
    old.dat new.dat
  # A tree of long names, and a patch that names a file Windows cannot hold
  # (the maker refuses such a name: it is put into the patch afterwards).
  mkdir -p LONGOLD/game-data LONGNEW/game-data "LONGNEW/docs and notes" WHATNEW
  cp OLD/GAME.EXE "LONGOLD/Game Launcher.exe"
  cp NEW/GAME.EXE "LONGNEW/Game Launcher.exe"
  cp OLD/DATA/LEVEL1.DAT LONGOLD/game-data/level-one.data
  cp NEW/DATA/LEVEL1.DAT LONGNEW/game-data/level-one.data
  printf 'Read me first.\n' > "LONGNEW/docs and notes/Read Me First.txt"
  "$root/build/trelvan-make" --tree --long-names -o LONG.PAT LONGOLD LONGNEW
  printf 'x\n' > WHATNEW/whatX.txt
  "$root/build/trelvan-make" --tree --long-names -o WHAT.PAT OLD WHATNEW
  LC_ALL=C sed -i 's/whatX\.txt/what?.txt/' WHAT.PAT
) >/dev/null

# Each case runs in a directory of its own with the inputs, once on Linux and
# once in H: under Wine, each without a terminal (no key can come); all at
# the same time.
long_level=$(printf 'L%.0s' {1..256})
cases=(single tree test missing corrupt info longtree longlevel)
arguments_of() {
  case $1 in
    longtree) echo "Game-Downloads/update-2026.pat Installed-Game-Folder" ;;
    longlevel) echo "TREE.PAT GAME/$long_level" ;;
    single) echo "SINGLE.PAT TARGET.DAT" ;;
    tree) echo "TREE.PAT GAME" ;;
    test) echo "-t SINGLE.PAT TARGET.DAT" ;;
    missing) echo "NOPE.PAT TARGET.DAT" ;;
    corrupt) echo "CORRUPT.PAT TARGET.DAT" ;;
    info) echo "-t INFO.PAT TARGET.DAT" ;;
  esac
}
prepare() {
  mkdir -p "$1"
  cp -p "$inputs"/*.PAT "$1/"
  cp -p "$inputs/old.dat" "$1/TARGET.DAT"
  cp -a "$inputs/OLD" "$1/GAME"
  mkdir -p "$1/Game-Downloads"
  cp -p "$inputs/LONG.PAT" "$1/Game-Downloads/update-2026.pat"
  cp -a "$inputs/LONGOLD" "$1/Installed-Game-Folder"
  touch -d '2001-02-03 04:05:06' "$1/TARGET.DAT"
}
for name in "${cases[@]}"; do
  prepare "$work/linux/$name"
  prepare "$work/f/$name"
  # shellcheck disable=SC2046
  (cd "$work/linux/$name" && code=0 && setsid "$root/build/trelvan" $(arguments_of "$name") \
    >../$name.out 2>../$name.err </dev/null || code=$?; echo $code >../$name.code) &
  # shellcheck disable=SC2046
  (cd "$work/f/$name" && code=0 && setsid "$wine" C:\\trelvan\\trelvan.exe $(arguments_of "$name") \
    >../$name.out 2>../$name.err </dev/null || code=$?; echo $code >../$name.code) &
done
wait

# A tree's files, contents and modification times, for comparing.
listing() {
  (cd "$1" && find . -type f ! -name '*.PAT' | sort | while read -r file; do
    echo "$file $(stat -c %Y "$file") $(md5sum < "$file")"
  done)
}
# The info text's characters are code page 437 text: UTF-8 on the Linux
# terminal's channels, the code page 437 bytes themselves in a Windows file.
iconv -f UTF-8 -t CP437 "$work/linux/info.err" > "$work/linux/info.err.437"
mv "$work/linux/info.err.437" "$work/linux/info.err"
LC_ALL=C grep -q $'Gr\x81\xe1e \xc9\xcd\xbb' "$work/f/info.err" || fail "info: not code page 437"
for name in "${cases[@]}"; do
  for part in out err code; do
    cmp -s "$work/linux/$name.$part" "$work/f/$name.$part" || fail "$name: $part differs"
  done
  diff <(listing "$work/linux/$name") <(listing "$work/f/$name") >/dev/null ||
    fail "$name: the files differ"
done
cmp -s "$work/f/single/TARGET.DAT" "$inputs/new.dat" || fail "single: the target is not the new version"
cmp -s "$work/f/tree/GAME/BACKUP/GAME.EXE" "$inputs/OLD/GAME.EXE" || fail "tree: no backup"
grep -q 'Done\.' "$work/f/tree.out" || fail "tree: not done"
grep -q "can't open file \"NOPE.PAT\"" "$work/f/missing.err" || fail "missing: no message"
[ "$(cat "$work/f/corrupt.code")" = 1 ] || fail "corrupt: exit code"
diff -r -x BACKUP "$work/f/longtree/Installed-Game-Folder" "$inputs/LONGNEW" >/dev/null ||
  fail "longtree: the tree is not the new version"
cmp -s "$work/f/longtree/Installed-Game-Folder/BACKUP/Game Launcher.exe" "$inputs/LONGOLD/Game Launcher.exe" ||
  fail "longtree: no backup"
grep -q 'can access only 8.3 DOS format' "$work/f/longlevel.err" || fail "longlevel: no message 36"

# What Linux can name but Windows cannot: a typed level that ends in a dot
# (Windows would drop it) and a name in a patch that holds "?". Both are
# refused before anything is read or changed.
prepare "$work/f/windows_names"
code=0
(cd "$work/f/windows_names" && setsid "$wine" C:\\trelvan\\trelvan.exe TREE.PAT GAME. \
  >../typed_dot.out 2>../typed_dot.err </dev/null) || code=$?
[ "$code" = 1 ] && grep -q 'can access only 8.3 DOS format' "$work/f/typed_dot.err" ||
  fail "typed level ending in a dot: exit code $code, no message 36"
code=0
(cd "$work/f/windows_names" && setsid "$wine" C:\\trelvan\\trelvan.exe WHAT.PAT GAME \
  >../what.out 2>../what.err </dev/null) || code=$?
[ "$code" = 1 ] && grep -q 'patch contains filenames not in DOS format' "$work/f/what.err" ||
  fail "a name Windows cannot hold: exit code $code, no message 35"
diff <(listing "$work/f/windows_names/GAME") <(listing "$inputs/OLD") >/dev/null ||
  fail "windows names: the files changed"

# Standard output on a full disk: the host's report and its error number.
code=0
setsid "$root/build/trelvan" -h >/dev/full 2>"$work/linux/full.err" </dev/null || code=$?
windows_code=0
setsid "$wine" C:\\trelvan\\trelvan.exe -h >/dev/full 2>"$work/f/full.err" </dev/null ||
  windows_code=$?
[ "$code" = 28 ] && [ "$windows_code" = 28 ] || fail "full disk: exit codes $code, $windows_code"
cmp -s "$work/linux/full.err" "$work/f/full.err" || fail "full disk: the report differs"

# A file in use: another program holds the tree's first patched file open
# and does not let it be deleted. The run stops with message 34 and every
# file is as it was.
prepare "$work/f/inuse"
# The holder says "held" through a pipe once it has the file, and lets go
# when a line comes through another.
mkfifo "$work/held"
exec {release}> >("$wine" C:\\trelvan\\trelvan_hold_open.exe H:\\inuse\\GAME\\DATA\\LEVEL1.DAT \
  >"$work/held")
holder=$!
read -r held <"$work/held" || true
[ "${held%$'\r'}" = held ] || fail "in use: the holder did not hold the file"
code=0
(cd "$work/f/inuse" && setsid "$wine" C:\\trelvan\\trelvan.exe TREE.PAT GAME \
  >../inuse.out 2>../inuse.err </dev/null) || code=$?
(echo >&"$release") 2>/dev/null || true
exec {release}>&-
wait "$holder"
[ "$code" = 1 ] || fail "in use: exit code $code"
grep -q 'currently in use' "$work/f/inuse.err" || fail "in use: no message 34"
diff <(cd "$work/f/inuse/GAME" && listing .) <(cd "$inputs/OLD" && listing .) >/dev/null ||
  fail "in use: the files changed"

# Read-only files and their other names: a read-only target's backup is
# still read-only after the run, and an older backup that is a hard link of a
# read-only file outside the tree gives way without that file changing (Wine
# keeps read-only as the file's missing write permission, which all its
# names share). The Linux trelvan does the same on the same tree.
for side in linux f; do
  prepare "$work/$side/readonly"
  mkdir -p "$work/$side/readonly/GAME/BACKUP/DATA"
  printf 'older\n' > "$work/$side/readonly/OUTSIDE.DAT"
  # One stamp on both sides, whenever each was written.
  touch -d '2001-02-03 04:05:06' "$work/$side/readonly/OUTSIDE.DAT"
  ln "$work/$side/readonly/OUTSIDE.DAT" "$work/$side/readonly/GAME/BACKUP/DATA/LEVEL1.DAT"
  chmod 0444 "$work/$side/readonly/OUTSIDE.DAT" "$work/$side/readonly/GAME/GAME.EXE"
done
(cd "$work/linux/readonly" && setsid "$root/build/trelvan" TREE.PAT GAME \
  >../readonly.out 2>../readonly.err </dev/null) || fail "read-only on Linux: exit code $?"
(cd "$work/f/readonly" && setsid "$wine" C:\\trelvan\\trelvan.exe TREE.PAT GAME \
  >../readonly.out 2>../readonly.err </dev/null) || fail "read-only: exit code $?"
for side in linux f; do
  tree=$work/$side/readonly
  grep -q 'Done\.' "$work/$side/readonly.out" || fail "read-only ($side): not done"
  cmp -s "$tree/GAME/BACKUP/GAME.EXE" "$inputs/OLD/GAME.EXE" || fail "read-only ($side): no backup"
  # (Wine gives a program it sets attributes on execute permission.)
  (((8#$(stat -c %a "$tree/GAME/BACKUP/GAME.EXE") & 8#222) == 0)) ||
    fail "read-only ($side): the backup lost read-only"
  cmp -s "$tree/GAME/BACKUP/DATA/LEVEL1.DAT" "$inputs/OLD/DATA/LEVEL1.DAT" ||
    fail "read-only ($side): the older backup did not give way"
  [ "$(cat "$tree/OUTSIDE.DAT")" = older ] && [ "$(stat -c %a "$tree/OUTSIDE.DAT")" = 444 ] ||
    fail "read-only ($side): the file outside the tree changed"
done
diff <(listing "$work/linux/readonly") <(listing "$work/f/readonly") >/dev/null ||
  fail "read-only: the files differ from Linux"

# What stands at a target besides a file, made on the host side (Wine makes
# no links of its own): a link that leads nowhere, a FIFO and a link to a
# directory are refused in the check pass, before anything changes, as on
# Linux; a link to a file is replaced by the new version, and the file it
# leads to stays as it was. Links lead to absolute paths, shown below from
# the case's own directory.
entries() {
  (cd "$1" && find . ! -name '*.PAT' -printf '%y %p %l\n' | sed "s|$1|@|" | sort && listing .)
}
non_file_cases=(dangling_new dangling_add fifo_add directory_add directory_new file_link)
non_file_arguments() {
  case $1 in
    *_new) echo "SINGLE.PAT TARGET.DAT NEW.DAT" ;;
    *) echo "TREE.PAT GAME" ;;
  esac
}
place_non_file() {
  mkdir -p "$2/ELSEWHERE"
  case $1 in
    dangling_new) ln -s "$2/NOWHERE" "$2/NEW.DAT" ;;
    dangling_add) ln -s "$2/NOWHERE" "$2/GAME/DATA/LEVEL2.DAT" ;;
    fifo_add) mkfifo "$2/GAME/DATA/LEVEL2.DAT" ;;
    directory_add) ln -s "$2/ELSEWHERE" "$2/GAME/DATA/LEVEL2.DAT" ;;
    directory_new) ln -s "$2/ELSEWHERE" "$2/NEW.DAT" ;;
    file_link)
      mv "$2/GAME/GAME.EXE" "$2/ELSEWHERE/GAME.EXE"
      ln -s "$2/ELSEWHERE/GAME.EXE" "$2/GAME/GAME.EXE"
      ;;
  esac
}
for name in "${non_file_cases[@]}"; do
  for side in linux f; do
    prepare "$work/$side/$name"
    place_non_file "$name" "$work/$side/$name"
    entries "$work/$side/$name" >"$work/$side/$name.before"
  done
  # shellcheck disable=SC2046
  (cd "$work/linux/$name" && code=0 && setsid "$root/build/trelvan" $(non_file_arguments "$name") \
    >../$name.out 2>../$name.err </dev/null || code=$?; echo $code >../$name.code) &
  # shellcheck disable=SC2046
  (cd "$work/f/$name" && code=0 &&
    setsid "$wine" C:\\trelvan\\trelvan.exe $(non_file_arguments "$name") \
    >../$name.out 2>../$name.err </dev/null || code=$?; echo $code >../$name.code) &
done
wait
for name in "${non_file_cases[@]}"; do
  for part in out err code; do
    cmp -s "$work/linux/$name.$part" "$work/f/$name.$part" || fail "$name: $part differs from Linux"
  done
  # Wine shows a host's link to a file as that file, so the backup's second
  # name is one of the file the link leads to; Windows keeps the link itself.
  diff <(entries "$work/linux/$name" | grep -v BACKUP/GAME.EXE) \
    <(entries "$work/f/$name" | grep -v BACKUP/GAME.EXE) >/dev/null ||
    fail "$name: the files differ from Linux"
  [ "$name" = file_link ] && continue
  [ "$(cat "$work/f/$name.code")" = 1 ] || fail "$name: exit code $(cat "$work/f/$name.code")"
  grep -q 'Error, ' "$work/f/$name.err" || fail "$name: no refusal"
  grep -q 'Patching' "$work/f/$name.out" && fail "$name: patched before the refusal"
  diff "$work/f/$name.before" <(entries "$work/f/$name") >/dev/null || fail "$name: the files changed"
done
tree=$work/f/file_link
[ "$(cat "$work/f/file_link.code")" = 0 ] || fail "file_link: exit code $(cat "$work/f/file_link.code")"
[ ! -L "$tree/GAME/GAME.EXE" ] && cmp -s "$tree/GAME/GAME.EXE" "$inputs/NEW/GAME.EXE" ||
  fail "file_link: the link was not replaced by the new version"
cmp -s "$tree/GAME/BACKUP/GAME.EXE" "$inputs/OLD/GAME.EXE" || fail "file_link: no backup"
cmp -s "$tree/ELSEWHERE/GAME.EXE" "$inputs/OLD/GAME.EXE" || fail "file_link: the linked file changed"

# The self-applying program, started from a directory with a long name: it
# passes over D: and E: and finds its target on drive F:, and is answered
# "y". On Linux the same container runs with C:, D: and F: mapped the same way
# (and from a path of 8.3 names, as its own path must be).
mkdir -p "$work/d/GAMES" "$programs/Game Update Downloads" "$work/linux-c/RUN" "$work/linux-d/GAMES"
cp "$inputs/old.dat" "$work/d/GAMES/TARGET.DAT"
cp "$inputs/old.dat" "$work/linux-d/GAMES/TARGET.DAT"
touch -d '2001-02-03 04:05:06' "$work/d/GAMES/TARGET.DAT" "$work/linux-d/GAMES/TARGET.DAT"
cp "$inputs/SELF.EXE" "$programs/Game Update Downloads/"
cp "$inputs/SELF" "$work/linux-c/RUN/SELF.EXE"
answer=$root/testing/windows/answer_on_terminal.py
# First the user breaks in at the question: the run ends as on Linux, with
# "^C" on the console, exit code 255 and nothing changed.
code=0
(cd "$programs/Game Update Downloads" &&
  python3 "$answer" "$work/break.out" '(y/n)' $'\x03' "$wine" SELF.EXE 2>"$work/break.console") ||
  code=$?
[ "$code" = 255 ] || fail "user break: exit code $code"
grep -q '\^C' "$work/break.console" || fail "user break: no ^C on the console"
cmp -s "$work/d/GAMES/TARGET.DAT" "$inputs/old.dat" || fail "user break: the target changed"
[ "$(ls "$work/d/GAMES")" = TARGET.DAT ] || fail "user break: files left beside the target"
(cd "$programs/Game Update Downloads" &&
  python3 "$answer" "$work/self.out" '(y/n)' y "$wine" SELF.EXE 2>/dev/null) ||
  fail "self-applying: exit code $?"
(cd "$work/linux-c/RUN" && TRELVAN_DRIVE_C=$work/linux-c TRELVAN_DRIVE_D=$work/empty \
  TRELVAN_DRIVE_F=$work/linux-d \
  python3 "$answer" "$work/self-linux.out" '(y/n)' y ./SELF.EXE 2>/dev/null) ||
  fail "self-applying on Linux: exit code $?"
cmp -s "$work/d/GAMES/TARGET.DAT" "$inputs/new.dat" || fail "self-applying: target not patched"
diff <(listing "$work/d/GAMES") <(listing "$work/linux-d/GAMES") >/dev/null ||
  fail "self-applying: the files differ from Linux"
# After the answer both say the same.
after_answer() { sed -n 's/.*(y\/n) //p;/(y\/n)/,$p' "$1" | tail -n +2; }
[ "$(after_answer "$work/self.out")" = "$(after_answer "$work/self-linux.out")" ] ||
  fail "self-applying: the output after the answer differs"
grep -q 'F:\\GAMES\\TARGET.DAT' "$work/self.out" || fail "self-applying: not found on F:"

echo "== trelvan-make.exe against the Linux trelvan-make"
# A larger binary pair (edits, insertions, a moved block) besides the small
# text pairs, so that the matcher's work is split as on large files.
python3 - "$inputs" <<'PAIR'
import random, sys
rng = random.Random(18)
old = bytearray(rng.randbytes(1 << 16) * 3 + bytes(rng.randrange(40) for _ in range(1 << 20)))
new = bytearray(old)
for _ in range(300):
    at = rng.randrange(len(new) - 64)
    new[at:at + rng.randrange(1, 16)] = rng.randbytes(rng.randrange(0, 24))
block = new[100000:180000]
del new[100000:180000]
new[700000:700000] = block
open(sys.argv[1] + "/old.bin", "wb").write(old)
open(sys.argv[1] + "/new.bin", "wb").write(new)
PAIR
# A date under the zone's present rules: Windows converts stamps with those,
# Linux with the rules of their year.
touch -d '2013-04-05 06:07:08' "$inputs/old.bin" "$inputs/new.bin"
make_cases=(
  "SINGLE.PAT old.dat new.dat"
  "INFO.PAT --info INFO.TXT old.dat new.dat"
  "TREE.PAT --tree --backup BACKUP OLD NEW"
  "BIN.PAT old.dat old.bin new.bin"
  "SMALL.PAT --small old.bin new.bin"
  "SKIP.PAT --skip 4000,300 old.bin new.bin"
  "SELF.EXE --self --applier APPLIER old.dat new.dat"
  "LONG.PAT --tree --long-names LONGOLD LONGNEW"
)
mkdir -p "$work/f/make" "$work/linux/make"
cp -a "$inputs"/old.dat "$inputs"/new.dat "$inputs"/old.bin "$inputs"/new.bin "$inputs"/INFO.TXT \
  "$inputs"/OLD "$inputs"/NEW "$inputs"/LONGOLD "$inputs"/LONGNEW "$work/f/make/"
cp -a "$work/f/make/." "$work/linux/make/"
for make_case in "${make_cases[@]}"; do
  read -r patch arguments <<<"$make_case"
  linux_arguments=${arguments/APPLIER/$root/build-windows/trelvan.exe}
  windows_arguments=${arguments/APPLIER/C:\\trelvan\\trelvan.exe}
  # shellcheck disable=SC2086
  (cd "$work/linux/make" && "$root/build/trelvan-make" -o "$patch" $linux_arguments) >/dev/null ||
    fail "trelvan-make $patch: exit code $?"
  # shellcheck disable=SC2086
  (cd "$work/f/make" && "$wine" C:\\trelvan\\trelvan-make.exe -o "$patch" $windows_arguments \
    </dev/null >"$work/make.out" 2>&1) || fail "trelvan-make.exe $patch: exit code $? $(cat "$work/make.out")"
  cmp -s "$work/linux/make/$patch" "$work/f/make/$patch" ||
    fail "trelvan-make.exe $patch: not the Linux trelvan-make's patch"
done
# What a tree patch cannot carry is told alike on both hosts, for the
# entries Wine shows as they are (it shows a host's link to a file as the
# file, and no link that leads nowhere).
left=$work/linux/make/LEFT
mkdir -p "$left/OLD/SUB" "$left/NEW/SUB" "$left/NEW/EMPTY/DEEP"
printf 'a\n' >"$left/OLD/A.TXT"
printf 'b\n' >"$left/NEW/A.TXT"
printf 'gone\n' >"$left/OLD/SUB/GONE.TXT"
printf 'x\n' >"$left/NEW/SUB/X.TXT"
ln -s SUB "$left/NEW/DIRLINK"
mkfifo "$left/NEW/FIFO"
cp -a "$left" "$work/f/make/"
(cd "$left" && "$root/build/trelvan-make" --tree -o LEFT.PAT OLD NEW 2>&1 >/dev/null) |
  grep 'not carried' >"$work/left-linux.txt" || fail "trelvan-make LEFT.PAT: nothing told"
(cd "$work/f/make/LEFT" && "$wine" C:\\trelvan\\trelvan-make.exe --tree -o LEFT.PAT OLD NEW </dev/null 2>&1) |
  tr -d '\r' | grep 'not carried' >"$work/left-windows.txt" || fail "trelvan-make.exe LEFT.PAT: nothing told"
grep -qx 'trelvan-make: 4 items of the trees are not carried by the patch' "$work/left-linux.txt" ||
  fail "trelvan-make LEFT.PAT tells: $(cat "$work/left-linux.txt")"
cmp -s "$work/left-linux.txt" "$work/left-windows.txt" ||
  fail "trelvan-make.exe LEFT.PAT tells: $(cat "$work/left-windows.txt")"
cmp -s "$left/LEFT.PAT" "$work/f/make/LEFT/LEFT.PAT" ||
  fail "trelvan-make.exe LEFT.PAT: not the Linux trelvan-make's patch"
# Without --long-names both makers refuse the same names, every one, with
# the same lines, and write no patch.
code=0
(cd "$work/linux/make" && "$root/build/trelvan-make" --tree -o REFUSED.PAT LONGOLD LONGNEW \
  2>"$work/linux/refused.err") || code=$?
windows_code=0
(cd "$work/f/make" && "$wine" C:\\trelvan\\trelvan-make.exe --tree -o REFUSED.PAT LONGOLD LONGNEW \
  </dev/null 2>"$work/f/refused.err") || windows_code=$?
[ "$code" = 1 ] && [ "$windows_code" = 1 ] || fail "refused names: exit codes $code, $windows_code"
[ "$(grep -c 'is not an 8.3 name' "$work/linux/refused.err")" = 3 ] &&
  grep -q -- '--long-names' "$work/linux/refused.err" || fail "refused names: not every name told"
cmp -s "$work/linux/refused.err" <(tr -d '\r' <"$work/f/refused.err") ||
  fail "refused names: trelvan-make.exe says otherwise"
[ ! -e "$work/f/make/REFUSED.PAT" ] || fail "refused names: a patch was written"
# The patch a Windows user makes applies on Windows.
cp "$inputs/old.bin" "$work/f/make/TARGET.BIN"
(cd "$work/f/make" && setsid "$wine" C:\\trelvan\\trelvan.exe SMALL.PAT TARGET.BIN </dev/null >/dev/null 2>&1) ||
  fail "trelvan.exe SMALL.PAT: exit code $?"
cmp -s "$work/f/make/TARGET.BIN" "$inputs/new.bin" || fail "trelvan.exe SMALL.PAT: not the new version"

echo "== The Windows release"
# trelvan.exe is hardened as the toolchain allows: it may be loaded anywhere
# in the 64-bit address space, its data cannot run, and the stack protector
# is linked in (seen in the test program, which keeps its symbols).
characteristics=$(x86_64-w64-mingw32-objdump -p build-windows/trelvan.exe)
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
  grep -qw "$flag" <<<"$characteristics" || fail "trelvan.exe lacks $flag"
done
x86_64-w64-mingw32-nm build-windows/trelvan_tests.exe | grep -w __stack_chk_fail >/dev/null ||
  fail "the Windows build has no stack protector"

# cpack gives trelvan-VERSION-win64.zip: one folder with the programs, the
# user's README, the licence and the manual pages as HTML. Its programs run.
version=$(sed -n 's/^set(TRELVAN_VERSION \(.*\))$/\1/p' CMakeLists.txt)
(cd build-windows && cpack -G ZIP -B "$work/release" >"$work/cpack.log" 2>&1) ||
  fail "cpack: $(cat "$work/cpack.log")"
zip=$work/release/trelvan-$version-win64.zip
expected=(LICENSE.txt README.txt trelvan-make.exe trelvan-make.html trelvan.exe trelvan.html)
unpacked=$WINEPREFIX/drive_c/release
listing=$(/usr/bin/python3 -c '
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
print("\n".join(sorted(archive.namelist())))
archive.extractall(sys.argv[2])' "$zip" "$unpacked") || fail "no zip $zip"
[ "$listing" = "$(printf "trelvan-$version-win64/%s\n" "${expected[@]}" | sort)" ] ||
  fail "the zip holds:"$'\n'"$listing"
folder=$unpacked/trelvan-$version-win64
cmp -s "$folder/LICENSE.txt" LICENSE || fail "the zip's licence is not LICENSE"
# The user's README, not the developers': the version filled in, CR LF.
sed "s/@TRELVAN_VERSION@/$version/; s/\$/\r/" dist/windows/README.txt | cmp -s - "$folder/README.txt" ||
  fail "the zip's README is not dist/windows/README.txt with CR LF"
grep -q '<title>TRELVAN(1)</title>' "$folder/trelvan.html" || fail "trelvan.html is not the page of trelvan"
grep -q '<title>TRELVAN-MAKE(1)</title>' "$folder/trelvan-make.html" ||
  fail "trelvan-make.html is not the page of trelvan-make"
out=$(cd "$folder" && setsid "$wine" trelvan.exe -h </dev/null 2>/dev/null) ||
  fail "the zip's trelvan.exe -h failed"
[[ $out == *"Usage: Trelvan [options] patchname [old] [new]"* ]] ||
  fail "the zip's trelvan.exe -h says: $out"
out=$(cd "$folder" && setsid "$wine" trelvan-make.exe --version </dev/null 2>/dev/null) ||
  fail "the zip's trelvan-make.exe --version failed"
[[ $out == "trelvan-make $version"* ]] || fail "the zip's trelvan-make.exe --version says: $out"

if ((failures)); then
  echo "$failures end-to-end checks failed; files in $work"
  trap - EXIT
  exit 1
fi
echo "trelvan.exe and trelvan-make.exe end to end and the release zip: all checks passed"
