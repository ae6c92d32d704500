#!/usr/bin/env bash
# demo.sh: builds the release tree, packs sample/app with sample/comment.txt into
# build/release/demo/setup.run, and runs that self-extractor twice: once with -l
# (list) and once with -v (verbose list). Nothing is extracted.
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
