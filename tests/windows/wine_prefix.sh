#!/usr/bin/env bash
# Prepares the Wine prefix of the Windows tests: booted once per build folder (the slow part),
# then our tasklist put in its system folder, a second drive Q: mapped, on another file system
# where the machine has one, so that moves between drives are real copies, and a persistent
# wineserver started.
# Usage: wine_prefix.sh PREFIX TASKLIST_EXE
set -euo pipefail
. "$(dirname "$0")/wine_env.sh" "$1"
tasklist=$2
if [ ! -f "$prefix/.brm_ready" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  "$wine" wineboot -i >/dev/null 2>&1
  # The boot goes on in the background; the prefix is complete once its server has ended.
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
# One server for every test of this run (windows_wine_server_end ends it): each Wine start
# otherwise waits for a server of its own. Its output must not hold the test's pipes open.
# Wine's own services start with the first program and live as long as the server: started
# here, they never hold a test's output open either.
# A server left by an earlier run that did not end (an interrupted one, or a repeated set-up)
# would refuse the new one: it is ended first.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1
echo "Prefijo de Wine listo en $prefix (Q: es $drive_q)."
