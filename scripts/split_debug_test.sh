#!/usr/bin/env bash
# The trelvan of the build tree, which trelvan-make --self embeds, carries
# no debugging information, only the link to the file that holds it:
#   scripts/split_debug_test.sh PROGRAM
set -euo pipefail
program=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
sections=$(readelf -SW "$program")
if grep -q '\.debug_' <<<"$sections"; then fail "$program carries debugging information"; fi
if grep -q '\.symtab' <<<"$sections"; then fail "$program carries its symbol table"; fi
grep -q '\.gnu_debuglink' <<<"$sections" || fail "$program has no link to its debugging information"
grep -q '\.debug_info' <<<"$(readelf -SW "$program.debug" 2>/dev/null)" ||
  fail "$program.debug holds no debugging information"
echo "ok: $(stat -c %s "$program") bytes"
