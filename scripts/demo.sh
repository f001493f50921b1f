#!/usr/bin/env bash
# The main job, start to finish: installs what building the two programs
# needs and builds trelvan and trelvan-make alone (in build-demo; the tests
# are scripts/test.sh's), lays out a small old tree, makes a patch that
# brings it to the new version, checks the patch with "-t", applies it for
# real, and shows the result and the backups. trelvan waits for a key after
# the patch's info text: press one (it goes on by itself after 10 seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --programs
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELVAN_TESTS=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target trelvan trelvan-make
bin=$(pwd)/build-demo

work=$(mktemp -d /tmp/trelvan-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# Version 1 of a small game, and version 2: the program and a level changed,
# a level is new, the read-me is the same.
mkdir -p OLD/DATA NEW/DATA
{ printf 'GAME v1\n'; seq 1 20000; } > OLD/GAME.EXE
{ printf 'GAME v2\n'; seq 1 9000; printf 'bug fixed here\n'; seq 9001 20500; } > NEW/GAME.EXE
seq 1 3000 > OLD/DATA/LEVEL1.DAT
{ seq 1 1500; printf 'a new wall\n'; seq 1501 3000; } > NEW/DATA/LEVEL1.DAT
seq 7 7 700 > NEW/DATA/LEVEL2.DAT
printf 'How to play: press keys.\n' | tee OLD/README.TXT > NEW/README.TXT
printf 'Game update 1 to 2\nFixes a bug and adds a level.\n' > INFO.TXT

say "The patch: made from OLD and NEW"
"$bin/trelvan-make" --tree --info INFO.TXT --backup BACKUP -o UPDATE.PAT OLD NEW
ls -l UPDATE.PAT

cp -r OLD GAME
say "The user's copy, GAME, before"
(cd GAME && find . -type f | sort | xargs ls -l)

say "trelvan -t UPDATE.PAT GAME   (test only: nothing changes)"
"$bin/trelvan" -t UPDATE.PAT GAME
echo

say "trelvan UPDATE.PAT GAME"
"$bin/trelvan" UPDATE.PAT GAME
echo

say "GAME after: the same as NEW, with the replaced files in GAME/BACKUP"
(cd GAME && find . -type f | sort | xargs ls -l)
diff -r --exclude=BACKUP GAME NEW && echo "GAME equals NEW."
for file in GAME.EXE DATA/LEVEL1.DAT; do
  cmp GAME/BACKUP/$file OLD/$file && echo "GAME/BACKUP/$file is the old $file."
done
