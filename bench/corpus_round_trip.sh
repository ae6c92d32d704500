#!/usr/bin/env bash
# corpus_round_trip.sh [CORPUS_DIR] [LEVEL...]: packs the whole bench corpus into an
# installer with the release qovpack at each level (default: 6 and 9), runs the
# installer with -y in an empty directory, and compares every extracted file with
# its original. Prints the installer's size and the time to pack and to extract.
# The corpus comes from ../shared/bench/make-corpus.sh (default: /tmp/qov-corpus).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
qovpack="$top/build/release/src/qovpack"
corpus=${1:-/tmp/qov-corpus/corpus}
shift || true
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(6 9)
[ -x "$qovpack" ] || { echo "build the release tree first: scripts/build.sh release" >&2; exit 2; }
[ -d "$corpus" ] || { echo "no corpus at $corpus (make it with make-corpus.sh)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$corpus")
bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "corpus: $corpus, $(find "$corpus" -type f | wc -l) files, $bytes bytes"
status=0
for level in "${levels[@]}"; do
    start=$(date +%s.%N)
    "$qovpack" -q "-$level" -o "$work/setup.run" "$corpus"
    packed=$(date +%s.%N)
    mkdir "$work/out"
    (cd "$work/out" && "$work/setup.run" -y >/dev/null)
    extracted=$(date +%s.%N)
    if diff -r "$corpus" "$work/out/$name" >/dev/null; then verdict="all files identical"
    else verdict="DIFFERENT"; status=1; fi
    size=$(stat -c %s "$work/setup.run")
    awk -v l="$level" -v s="$size" -v a="$start" -v b="$packed" -v c="$extracted" -v v="$verdict" \
        'BEGIN { printf "level %s: installer %d bytes, packed in %.1f s, extracted in %.1f s: %s\n", l, s, b - a, c - b, v }'
    rm -rf "$work/out" "$work/setup.run"
done
exit $status
