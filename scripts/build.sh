#!/usr/bin/env bash
# build.sh [release|sanitize|fuzz|windows]: configures and builds into build/<kind>;
# windows cross-builds qovsfx.exe, qovpack.exe and qovx.exe with MinGW-w64.
set -euo pipefail
kind=${1:-release}
top=$(cd "$(dirname "$0")/.." && pwd)
case "$kind" in
  release)  flags=(-DCMAKE_BUILD_TYPE=Release -DQOV_WINDOWS_BIN="$top/build/windows/src") ;;
  sanitize) flags=(-DCMAKE_BUILD_TYPE=Debug -DQOV_SANITIZE=ON) ;;
  fuzz)     flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14) ;;
  windows)  flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake") ;;
  *) echo "build.sh: unknown kind $kind" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$top/build/$kind" "${flags[@]}" >/dev/null
cmake --build "$top/build/$kind" -j"$(nproc)"
