#!/usr/bin/env bash
# test.sh: sets up the machine, then builds and runs every test twice:
# once as released (static stub), once under AddressSanitizer and UBSan.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
for kind in release sanitize; do
  echo "== $kind build =="
  "$top/scripts/build.sh" "$kind"
  echo "== $kind tests =="
  (cd "$top/build/$kind" && ctest --output-on-failure -j"$(nproc)")
done
