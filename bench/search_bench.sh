#!/usr/bin/env bash
# Times the search for a target over a generated tree of 100,000 files in
# 10,000 directories where nothing matches, against find walking the same
# tree, and prints the ratio. Tree mode probes every directory, single-file
# mode every file.
#
#   bash bench/search_bench.sh [BUILD_DIR]
#
# trelvan waits for a key after the info text; it runs under script(1) with
# the key typed after a fixed pause, and the same run over an empty drive is
# subtracted, so the figure is the walk alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
trelvan=$build/trelvan
maker=$build/trelvan-make
[ -x "$trelvan" ] && [ -x "$maker" ] || { echo "build first: bash scripts/build.sh ${1:-build}" >&2; exit 1; }

work=$(mktemp -d /tmp/trelvan-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Generating 10,000 directories with 100,000 files..."
mkdir -p tree/D{000..099}/S{00..99} empty here
for top in tree/D*; do touch "$top"/S{00..99}/F{0..9}.TXT; done
sync

# Containers whose target is nowhere in the tree: a file of 100 bytes (every
# file of the tree is empty), and a tree with a patched member that no
# directory holds (a tree patch of embedded files only would apply anywhere).
mkdir -p old/one new/one old/tree new/tree
head -c 100 /dev/zero > old/one/OLD.DAT
head -c 120 /dev/zero > new/one/OLD.DAT
seq 1 2000 > old/tree/NOWHERE.DAT
seq 1 2001 > new/tree/NOWHERE.DAT
"$maker" -o here/FILE.PAT old/one/OLD.DAT new/one/OLD.DAT >/dev/null
"$maker" --tree -o here/TREE.PAT old/tree new/tree >/dev/null

calc() { awk "BEGIN { print $1 }"; }

drives=()
for letter in {D..Z}; do drives+=(-u "TRELVAN_DRIVE_$letter"); done

# Seconds for one search with drive C: mapped to $1 (no candidate passes, so
# the run ends with "target not found").
search_seconds() {
  local drive=$1 patch=$2 start end
  start=$(date +%s.%N)
  (cd here && { sleep 0.3; printf ' '; } |
    env "${drives[@]}" TRELVAN_DRIVE_C="$work/$drive" \
      timeout 600 script -qec "$trelvan -t -auto $patch > /dev/null" /dev/null > console.txt) || true
  end=$(date +%s.%N)
  if ! grep -q "doesn't exist" here/console.txt; then
    echo "the search did not end with 'target not found':" >&2
    cat here/console.txt >&2
    exit 1
  fi
  calc "$end - $start"
}

# Best of three, to keep the cache and the scheduler out of the figure.
best_of_three() {
  local best="" t
  for _ in 1 2 3; do
    t=$("$@")
    if [ -z "$best" ] || [ "$(calc "$t < $best")" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

find_seconds() {
  local start end
  start=$(date +%s.%N)
  find "$work/tree" > /dev/null
  end=$(date +%s.%N)
  calc "$end - $start"
}

find "$work/tree" > /dev/null  # warm the cache
find_time=$(best_of_three find_seconds)
printf 'find:              %.3f s\n' "$find_time"
for patch in TREE.PAT FILE.PAT; do
  base=$(best_of_three search_seconds empty "$patch")
  full=$(best_of_three search_seconds tree "$patch")
  walk=$(calc "$full - $base")
  printf 'search %-9s  %.3f s  (%.2f x find)\n' "$patch:" "$walk" "$(calc "$walk / $find_time")"
done
