#!/usr/bin/env bash
# Runs a Windows test program under Wine in the tests' prefix.
# Usage: run_wine.sh PREFIX PROGRAM.exe [ARGUMENTS...]
# Every Wine process inherits the Unix output of the one that started it, so a child of the
# program that outlives it (a tasklist it started, caught in Wine's start-up as the program
# ended) would hold CTest's pipe open and the test would never end. The program writes into a
# file instead, shown once it has exited; such a leftover ends with the prefix's server
# (windows_wine_server_end).
set -euo pipefail
. "$(dirname "$0")/wine_env.sh" "$1"
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$wine" "$@" >"$out" 2>&1 </dev/null || status=$?
cat "$out"
exit "$status"
