#!/usr/bin/env bash
# Runs a command with a display of its own: a private Xvfb on a free display number (Xvfb picks
# it and tells it through -displayfd), ended with the command. Wine's console and windows need
# one. Without Xvfb the calling test is skipped (77).
# Usage: with_xvfb.sh [--screen WIDTHxHEIGHTxDEPTH] COMMAND [ARGUMENTS...] (1280x800x24 unless told)
set -euo pipefail
screen=1280x800x24
if [ "$1" = --screen ]; then
  screen=$2
  shift 2
fi
if ! command -v Xvfb >/dev/null; then
  echo "Xvfb no está instalado: se omite la prueba (se instala con scripts/setup-deps)." >&2
  exit 77
fi
display_file=$(mktemp)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
# Xvfb writes the number once it accepts clients; a test never guesses a delay for that.
while [ ! -s "$display_file" ]; do
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb no arrancó." >&2; exit 1; }
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$display_file")"
"$@"
