#!/usr/bin/env bash
# Compares trelvan-make (default and --small) with bsdiff and xdelta3 -9 on
# real and generated file pairs: patch size raw and after xz -9, and the time
# to make each patch.
#   maker/compare_sizes.sh [BUILD_DIR] [WORK_DIR]
# Needs bsdiff, xdelta3, xz-utils and apt-get download (for the real pairs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
work=${2:-/tmp/trelvan-compare}
mkdir -p "$work/debs" "$work/pairs" "$work/out"
maker="$build/trelvan-make"

# Real pairs: one file from two versions of a Debian package.
real_pair() {  # name package old_version new_version path_in_package
  local name=$1 package=$2 old=$3 new=$4 path=$5
  [ -f "$work/pairs/$name.old" ] && return
  for version in "$old" "$new"; do
    local deb
    deb=$(ls "$work/debs/${package}_${version//:/%3a}"_*.deb 2>/dev/null | head -n1 || true)
    if [ -z "$deb" ]; then
      (cd "$work/debs" && apt-get download -qq "$package=$version" 2>/dev/null) || return 0
      deb=$(ls "$work/debs/${package}_${version//:/%3a}"_*.deb | head -n1)
    fi
    rm -rf "$work/x" && mkdir -p "$work/x" && dpkg-deb -x "$deb" "$work/x"
    local side=old; [ "$version" = "$new" ] && side=new
    cp "$work/x/$path" "$work/pairs/$name.$side"
  done
}
real_pair libc libc6 2.36-9+deb12u14 2.36-9+deb12u15 lib/x86_64-linux-gnu/libc.so.6
real_pair libcrypto libssl3 3.0.17-1~deb12u2 3.0.22-1~deb12u2 usr/lib/x86_64-linux-gnu/libcrypto.so.3
real_pair python python3.11-minimal 3.11.2-6+deb12u8 3.11.2-6+deb12u9 usr/bin/python3.11

# Generated pairs: a base with scattered edits, insertions, deletions, moved
# blocks and shifted pointer tables.
python3 - "$work/pairs" <<'PY'
import os, random, sys
out = sys.argv[1]
def make(name, size, edits, seed):
    if os.path.exists(f"{out}/{name}.old"): return
    rnd = random.Random(seed)
    words = [bytes(rnd.randrange(97, 123) for _ in range(rnd.randrange(2, 9))) for _ in range(2000)]
    parts, total = [], 0
    while total < size:
        kind = rnd.random()
        if kind < 0.4: block = b" ".join(rnd.choice(words) for _ in range(200))
        elif kind < 0.7: block = rnd.randbytes(4096)
        elif kind < 0.8: block = bytes(4096)
        else: block = b"".join((rnd.randrange(1 << 20) * 4).to_bytes(4, "little") for _ in range(1024))
        parts.append(block); total += len(block)
    old = bytearray(b"".join(parts)[:size])
    new = bytearray(old)
    for _ in range(edits):
        at = rnd.randrange(len(new)); kind = rnd.random()
        if kind < 0.3: new[at:at + 8] = rnd.randbytes(8)
        elif kind < 0.5: new[at:at] = rnd.randbytes(rnd.randrange(1, 2000))
        elif kind < 0.7: del new[at:at + rnd.randrange(1, 2000)]
        elif kind < 0.85:
            n = rnd.randrange(100, 20000); block = new[at:at + n]; del new[at:at + n]
            to = rnd.randrange(len(new)); new[to:to] = block
        else:
            shift = rnd.randrange(1, 255)
            for i in range(at - at % 4, min(len(new), at + 40000), 4): new[i] = (new[i] + shift) % 256
    open(f"{out}/{name}.old", "wb").write(old); open(f"{out}/{name}.new", "wb").write(new)
make("gen-1m", 1 << 20, 40, 1)
make("gen-16m", 16 << 20, 300, 2)
PY

now() { date +%s.%N; }
xz_size() { xz -9 -c "$1" | wc -c; }
echo "| pair | old | new | tool | patch | patch.xz | make s |"
echo "|---|---:|---:|---|---:|---:|---:|"
for old in "$work"/pairs/*.old; do
  name=$(basename "$old" .old)
  new="$work/pairs/$name.new"
  for tool in trelvan-make trelvan-make--small bsdiff xdelta3; do
    patch="$work/out/$name.$tool"
    rm -f "$patch"
    start=$(now)
    case $tool in
      trelvan-make) "$maker" -o "$patch" "$old" "$new" ;;
      trelvan-make--small) "$maker" --small -o "$patch" "$old" "$new" ;;
      bsdiff) bsdiff "$old" "$new" "$patch" ;;
      xdelta3) xdelta3 -9 -e -f -s "$old" "$new" "$patch" ;;
    esac
    seconds=$(echo "$(now) - $start" | bc)
    printf "| %s | %d | %d | %s | %d | %d | %.2f |\n" "$name" "$(stat -c %s "$old")" \
      "$(stat -c %s "$new")" "$tool" "$(stat -c %s "$patch")" "$(xz_size "$patch")" "$seconds"
  done
done
