#!/usr/bin/env bash
# Ends the persistent wineserver of the tests' prefix (started by wine_prefix.sh), and with it
# whatever Windows program of the tests still runs in that prefix.
# Usage: wine_server.sh PREFIX end
set -euo pipefail
. "$(dirname "$0")/wine_env.sh" "$1"
[ -d "$prefix" ] || exit 0
"$wineserver" -k 2>/dev/null || true
