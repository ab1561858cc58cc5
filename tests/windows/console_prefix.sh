#!/usr/bin/env bash
# Runs a Windows program in a prefix of its own whose Wine services start under the display
# this script is given (with_xvfb.sh): Wine's consoles keep a screen only when the prefix's
# services have a display, and the shared prefix starts them without one. Its server ends with
# the program, since the display does.
# With --unmanaged, Wine hands its windows to no window manager (Xvfb has none): a managed
# window waits two seconds for a manager each time it closes. With --dpi, Windows' own scale
# setting is that many dots per inch (144 for 150 %), as a player sets it.
# Usage: console_prefix.sh [--unmanaged] [--dpi N] PREFIX TASKLIST_EXE PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
here=$(dirname "$0")
unmanaged=false dpi=""
while true; do
  case "$1" in
    --unmanaged) unmanaged=true; shift ;;
    --dpi) dpi=$2; shift 2 ;;
    *) break ;;
  esac
done
prefix=$1 tasklist=$2
shift 2
. "$here/wine_env.sh" "$prefix"
# A server left by an interrupted run would keep services bound to a display that is gone.
"$wineserver" -k 2>/dev/null || true
bash "$here/wine_prefix.sh" "$prefix" "$tasklist" >/dev/null
if $unmanaged; then
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
fi
# The prefix keeps it: a run that needs another scale uses a prefix of its own.
if [ -n "$dpi" ]; then
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    </dev/null >/dev/null 2>&1
fi
status=0
"$wine" "$@" || status=$?
"$wineserver" -k 2>/dev/null || true
exit "$status"
