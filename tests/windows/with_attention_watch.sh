#!/usr/bin/env bash
# Runs a command while brm_attention_watch (attention_watch.cpp) writes the display's requests
# of attention to a file; the command finds that file's Windows path (drive Z:) in
# BRM_ATTENTION_LOG. Needs the display of with_xvfb.sh.
# Usage: with_attention_watch.sh WATCH_PROGRAM COMMAND [ARGUMENTS...]
set -euo pipefail
watch=$1
shift
log=$(mktemp --suffix=.attention)
coproc WATCH { exec "$watch" "$log"; }
watcher=$WATCH_PID
trap 'kill "$watcher" 2>/dev/null || true; wait "$watcher" 2>/dev/null || true; rm -f "$log"' EXIT
# It says so once it listens: the command's first request is never missed.
line=""
read -r line <&"${WATCH[0]}" || true
if [ "$line" != ready ]; then
  echo "El vigilante de los pedidos de atención no arrancó." >&2
  exit 1
fi
export BRM_ATTENTION_LOG="Z:$log"
"$@"
