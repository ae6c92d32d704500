#!/usr/bin/env bash
# demo.sh: builds the release tree, packs sample/app with sample/comment.txt into
# build/release/demo/setup.run, and runs that self-extractor as a user would: -l
# (list), -v (verbose list), -t (test), then a plain run that extracts into a fresh
# folder (the "Continue extraction?" and directory questions answered with y), and
# shows what it wrote.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/release"
demo="$build/demo"
sfx="$demo/setup.run"

step() { printf '\n== %s ==\n' "$*"; }

step "setting up the machine"
"$top/scripts/setup.sh"

step "building release"
"$top/scripts/build.sh" release

step "packing sample/app into $sfx"
mkdir -p "$demo"
"$build/src/qovpack" -o "$sfx" --comment-file "$top/sample/comment.txt" "$top/sample/app"

# The self-extractor's exit code is shown, not fatal: the demo runs both commands.
run_sfx() {
    step "running: setup.run $*"
    local rc=0
    (cd "$demo" && ./setup.run "$@") || rc=$?
    echo "(exit code $rc)"
}

run_sfx -l
run_sfx -v
run_sfx -t

out="$demo/out"
rm -rf "$out"
mkdir -p "$out"
step "extracting: cd out && ../setup.run (answering y)"
rc=0
(cd "$out" && printf 'y\n%.0s' $(seq 20) | ../setup.run) || rc=$?
echo
echo "(exit code $rc)"
step "what it wrote in $out"
(cd "$out" && find . -mindepth 1 | sort | while read -r f; do
    if [ -d "$f" ]; then echo "$f/"; else printf '%s  %s bytes\n' "$f" "$(stat -c %s "$f")"; fi
done)
cmp -s "$out/app/README.TXT" "$top/sample/app/README.TXT" && echo "app/README.TXT matches the sample"
