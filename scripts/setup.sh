#!/usr/bin/env bash
# Installs what building and testing need, on a Debian machine, when missing:
#   scripts/setup.sh [--programs] [package...]
# With --programs, only what building trelvan and trelvan-make needs.
# Further Debian packages named as arguments are installed along with them.
set -euo pipefail
programs=(cmake ninja-build g++)
# The tests, benchmarks and sanitizer builds; dpkg-dev, file, man-db,
# mandoc, lintian and python3-debian build and check the package and the
# manual pages; gdb holds a run at a chosen instant for the tests of changes
# made meanwhile by other programs.
developer=(clang libgtest-dev libbenchmark-dev libclang-rt-dev xz-utils strace gdb e2fsprogs
  dpkg-dev file man-db mandoc lintian python3-debian)
if [ "${1:-}" = --programs ]; then
  shift
  developer=()
fi
packages=("${programs[@]}" "${developer[@]}" "$@")

# Installed, whatever the triggers still to run for it ("install ok
# triggers-pending" and "triggers-awaited" are installed packages too).
installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
  case "$status" in
    "install ok installed" | "install ok triggers-pending" | "install ok triggers-awaited") return 0 ;;
    *) return 1 ;;
  esac
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  # Another apt-get (an update run by the system at boot) may hold the
  # package database: wait for it rather than fail.
  apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
  "${apt_get[@]}" update -qq
  "${apt_get[@]}" install -y -qq "${missing[@]}" >/dev/null
fi
