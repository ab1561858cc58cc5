#!/usr/bin/env bash
# Runs a Windows program in a prefix of its own whose Wine services start under the display
# this script is given (with_xvfb.sh): Wine's consoles keep a screen only when the prefix's
# services have a display, and the shared prefix starts them without one. Its server ends with
# the program, since the display does.
# With --unmanaged, Wine hands its windows to no window manager (Xvfb has none): a managed
# window waits two seconds for a manager each time it closes.
# Usage: console_prefix.sh [--unmanaged] PREFIX TASKLIST_EXE PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
here=$(dirname "$0")
unmanaged=false
if [ "$1" = --unmanaged ]; then
  unmanaged=true
  shift
fi
prefix=$1 tasklist=$2
shift 2
. "$here/wine_env.sh" "$prefix"
# A server left by an interrupted run would keep services bound to a display that is gone.
"$wineserver" -k 2>/dev/null || true
bash "$here/wine_prefix.sh" "$prefix" "$tasklist" >/dev/null
if $unmanaged; then
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
fi
status=0
"$wine" "$@" || status=$?
"$wineserver" -k 2>/dev/null || true
exit "$status"
