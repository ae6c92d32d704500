#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages.
# Safe to run again: packages already present are not fetched.
set -euo pipefail
packages=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev libdeflate-tools pigz
          musl-tools hyperfine clang-14 libclang-rt-14-dev groff-base man-db tzdata
          g++-mingw-w64-x86-64-posix wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
