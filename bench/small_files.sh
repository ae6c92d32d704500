#!/usr/bin/env bash
# small_files.sh [WORK_DIR] [ROUNDS] [OTHER_STUB]: extraction of many small files, against tar xzf.
# Makes a tree of 20,000 files of 1-4 KB in 200 directories (fixed pseudo-random
# text, the same on every machine), packs it once into an installer with the release
# qovpack (level 6) and once with tar czf (gzip -6), then extracts both in turn ROUNDS
# times (default 11) into fresh directories under WORK_DIR (default: a new directory
# in /tmp; give one on tmpfs, /dev/shm, to leave the disk out), checks that both
# extracted trees equal the original, and prints the median of each and their ratio.
# With OTHER_STUB (another build of qovsfx, say main's) a second installer is packed
# with it and extracted in turn with the other two, so that both stubs are timed in the
# same session. With strace installed it also counts the system calls of one run of each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
qovpack="$top/build/release/src/qovpack"
[ -x "$qovpack" ] || { echo "build the release tree first: scripts/build.sh release" >&2; exit 2; }
base=${1:-/tmp}
rounds=${2:-11}
other_stub=${3:-}
work=$(mktemp -d "$base/qov-small-files.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20000)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9))) for _ in range(3000)]
for d in range(200):
    path = os.path.join(root, 'app', 'mod%03d' % d)
    os.makedirs(path)
    for f in range(100):
        size = rng.randint(1024, 4096)
        text = []
        n = 0
        while n < size:
            w = rng.choice(words)
            text.append(w)
            n += len(w) + 1
        data = (' '.join(text))[:size].encode()
        with open(os.path.join(path, 'file%03d.txt' % f), 'wb') as out:
            out.write(data)
EOF
files=$(find "$work/tree" -type f | wc -l)
bytes=$(find "$work/tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
"$qovpack" -q -6 -o "$work/setup.run" "$work/tree/app"
[ -z "$other_stub" ] || "$qovpack" -q -6 --stub="$other_stub" -o "$work/other.run" "$work/tree/app"
tar -C "$work/tree" -czf "$work/tree.tar.gz" app
echo "tree: $files files, $bytes bytes; installer $(stat -c %s "$work/setup.run") bytes," \
     "tar.gz $(stat -c %s "$work/tree.tar.gz") bytes; $rounds rounds under $base"

# One timed extraction into a fresh directory; prints nanoseconds.
extract() {
    local kind=$1 out=$work/out
    rm -rf "$out"
    mkdir "$out"
    sync
    local start end
    start=$(date +%s%N)
    if [ "$kind" = qov ]; then (cd "$out" && "$work/setup.run" -y -i >/dev/null)
    elif [ "$kind" = other ]; then (cd "$out" && "$work/other.run" -y -i >/dev/null)
    else tar -C "$out" -xzf "$work/tree.tar.gz"; fi
    end=$(date +%s%N)
    diff -r "$work/tree/app" "$out/app" >/dev/null || { echo "$kind: extracted tree differs" >&2; exit 1; }
    echo $((end - start))
}

qov_times=()
tar_times=()
other_times=()
for ((r = 0; r < rounds; ++r)); do
    # Alternate which one goes first, so that neither always runs on a warmer machine.
    if ((r % 2 == 0)); then
        qov_times+=("$(extract qov)")
        tar_times+=("$(extract tar)")
        [ -z "$other_stub" ] || other_times+=("$(extract other)")
    else
        [ -z "$other_stub" ] || other_times+=("$(extract other)")
        tar_times+=("$(extract tar)")
        qov_times+=("$(extract qov)")
    fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
q=$(median "${qov_times[@]}")
t=$(median "${tar_times[@]}")
awk -v q="$q" -v t="$t" 'BEGIN { printf "median: qovsfx -y %.3f s, tar xzf %.3f s, ratio %.2f\n", q / 1e9, t / 1e9, q / t }'
if [ -n "$other_stub" ]; then
    o=$(median "${other_times[@]}")
    awk -v o="$o" -v t="$t" 'BEGIN { printf "median: other stub -y %.3f s, ratio to tar %.2f\n", o / 1e9, o / t }'
fi

if command -v strace >/dev/null; then
    count() {
        rm -rf "$work/out"
        mkdir "$work/out"
        strace -f -c -o "$work/strace.txt" "$@" >/dev/null
        awk '/total/ {print $4}' "$work/strace.txt"
    }
    qc=$(cd "$work" && count sh -c "cd out && ../setup.run -y -i")
    tc=$(count tar -C "$work/out" -xzf "$work/tree.tar.gz")
    awk -v q="$qc" -v t="$tc" -v n="$files" \
        'BEGIN { printf "system calls per file: qovsfx %.1f, tar xzf %.1f\n", q / n, t / n }'
fi
