#!/usr/bin/env bash
# Prepares the Wine prefix of the Windows tests: booted once per build folder (the slow part),
# then our tasklist put in its system folder and a second drive Q: mapped, on another file
# system where the machine has one, so that moves between drives are real copies.
# Usage: wine_prefix.sh PREFIX TASKLIST_EXE
set -euo pipefail
. "$(dirname "$0")/wine_env.sh" "$1"
tasklist=$2
if [ ! -f "$prefix/.brm_ready" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  "$wine" wineboot -i >/dev/null 2>&1
  # The boot goes on in the background; the prefix is complete once its server has ended.
  for wineserver in "$(dirname "$wine")"/wineserver{,64} "$(command -v wineserver || true)"; do
    [ -x "$wineserver" ] && break
  done
  "$wineserver" -w
  touch "$prefix/.brm_ready"
fi
cp "$tasklist" "$prefix/drive_c/windows/system32/tasklist.exe"
drive_q="$prefix/../drive_q"
if [ -d /dev/shm ] && [ -w /dev/shm ] &&
   [ "$(stat -f -c %T /dev/shm)" != "$(stat -f -c %T "$prefix")" ]; then
  drive_q="/dev/shm/brm-wine-q-$(id -u)-$(echo "$prefix" | cksum | cut -d' ' -f1)"
fi
mkdir -p "$drive_q"
ln -sfn "$drive_q" "$prefix/dosdevices/q:"
echo "Prefijo de Wine listo en $prefix (Q: es $drive_q)."
