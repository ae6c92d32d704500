#!/usr/bin/env bash
# tree_bench.sh TREE [BUILD]: packs the folder TREE with qovpack (levels 1, 6 and 9)
# and with tar czf and tar cJf, installs each result into an empty folder (the
# installer with -y -i, tar with xzf and xJf), and prints the best time of three runs
# of each step and the size of each output as a table. Then it checks that the tree
# the installer made equals TREE: bytes, types, permission bits, times to the
# nanosecond and link targets. Work happens in a scratch folder beside TREE's parent
# in /tmp; BUILD defaults to build/release.
set -euo pipefail
tree=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$top/build/release}
qovpack=$build/src/qovpack
work=$(mktemp -d /tmp/qov-tree-bench-XXXXXX)
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
ln -s "$tree" "$(basename "$tree")"
name=$(basename "$tree")

best() {  # best wall time of three runs of the command, in seconds
    local best=""
    for _ in 1 2 3; do
        [ -n "${setup:-}" ] && eval "$setup"
        local start end
        start=$(date +%s.%N)
        eval "$1" >/dev/null 2>&1
        end=$(date +%s.%N)
        best=$(echo "$start $end ${best:-999999}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
    done
    printf '%.2f' "$best"
}

# The archives are made from the real tree through the link in the scratch folder.
shape() { (cd "$1" && find . -printf '%y %m %T@ %l %p\n' | sort -k5); }

printf '| method | pack | size | install |\n|---|---:|---:|---:|\n'
for level in 1 6 9; do
    pack=$(best "'$qovpack' -q -$level -o setup$level.run '$name'/")
    setup="rm -rf out; mkdir out"
    install=$(best "cd out && ../setup$level.run -y -i; cd ..")
    unset setup
    printf '| qovpack -%s, installer | %s s | %s | %s s |\n' "$level" "$pack" "$(stat -c %s setup$level.run)" "$install"
done
for kind in z J; do
    ext=$([ $kind = z ] && echo tgz || echo txz)
    pack=$(best "tar c${kind}f t.$ext -C '$(dirname "$tree")' '$name'")
    setup="rm -rf out; mkdir out"
    install=$(best "tar x${kind}f t.$ext -C out")
    unset setup
    printf '| tar c%sf, x%sf | %s s | %s | %s s |\n' "$kind" "$kind" "$pack" "$(stat -c %s t.$ext)" "$install"
done

rm -rf out && mkdir out && (cd out && ../setup6.run -y -i >/dev/null)
if diff -r --no-dereference "$tree" "out/$name" >/dev/null && diff <(shape "$tree") <(shape "out/$name") >/dev/null; then
    echo "installed tree equals the packed one (bytes, types, modes, times, link targets)"
else
    echo "installed tree DIFFERS from the packed one"
    exit 1
fi
