#!/usr/bin/env bash
# test.sh: sets up the machine, cross-builds the Windows programs, then builds and
# runs every test twice, once as released (static stub; with the Windows programs
# under Wine) and once under AddressSanitizer and UBSan, then the fuzzing targets on
# their stored corpora and a fixed number of inputs from a fixed seed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
echo "== windows build =="
"$top/scripts/build.sh" windows
for kind in release sanitize fuzz; do
  echo "== $kind build =="
  "$top/scripts/build.sh" "$kind"
  echo "== $kind tests =="
  (cd "$top/build/$kind" && ctest --output-on-failure -j"$(nproc)")
done
