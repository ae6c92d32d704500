#!/usr/bin/env bash
# wine_prefix.sh start PREFIX EXE | stop PREFIX: the one Wine prefix of a test run.
# start starts its server, to keep running for a minute after each last client so
# that the tests do not start it again and again, and makes the prefix (Wine's first
# start, the slow one) by running EXE --version; stop ends that server. Wine installs none of its
# extra runtimes, and keeps quiet.
set -euo pipefail
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "$1" in
  start)
    mkdir -p "$WINEPREFIX"
    wineserver -p60 </dev/null >/dev/null 2>&1
    # The prefix's own services outlive this script: they must not hold its output.
    wine "$3" --version </dev/null >"$WINEPREFIX/first-start.log" 2>&1
    cat "$WINEPREFIX/first-start.log"
    ;;
  stop)
    wineserver -k || true
    ;;
  *) echo "wine_prefix.sh: start or stop" >&2; exit 2 ;;
esac
