#!/usr/bin/env bash
# Runs a Windows test program under Wine in the tests' prefix.
# Usage: run_wine.sh PREFIX PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
. "$(dirname "$0")/wine_env.sh" "$1"
shift
exec "$wine" "$@"
