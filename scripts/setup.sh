#!/usr/bin/env bash
# Installs what building and testing need, on a Debian machine, when missing:
#   scripts/setup.sh [--programs] [package...]
# With --programs, only what building trelvan and trelvan-make needs.
# Further Debian packages named as arguments are installed along with them.
set -euo pipefail
programs=(cmake ninja-build g++)
# The tests, benchmarks and sanitizer builds; dpkg-dev, file, man-db,
# mandoc, lintian and python3-debian build and check the package and the
# manual pages.
developer=(clang libgtest-dev libbenchmark-dev libclang-rt-dev xz-utils strace e2fsprogs
  dpkg-dev file man-db mandoc lintian python3-debian)
if [ "${1:-}" = --programs ]; then
  shift
  developer=()
fi
packages=("${programs[@]}" "${developer[@]}" "$@")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
