#!/usr/bin/env bash
# The installer in a fresh Wine prefix: a silent install (/S) puts every file of the portable
# folder under %LOCALAPPDATA%\Programs\BrasmereClient, a Start-menu entry and the uninstall
# entry of the Windows settings; the installed program answers --help; the silent uninstaller
# removes all of that and nothing of the player's (worlds, backups, settings, token).
# NSIS exits 0 even when its stub cannot run, and the silent uninstaller returns before its
# copy has finished: every check looks at files, and waits for the prefix's processes to end.
# Usage: installer_test.sh install|uninstall|both PACKAGE_DIR PREFIX TASKLIST_EXE PROBE_EXE
# "install" leaves the installed program for the end-to-end tests; "uninstall" removes it.
set -euo pipefail
here=$(dirname "$0")
phase=$1 package=$2 prefix=$3 tasklist=$4 probe=$5
setup=$(find "$package" -maxdepth 1 -name 'BrasmereClient-*-windows-x64-setup.exe' -print -quit)
stage=$package/stage/BrasmereClient
[ -n "$setup" ] && [ -d "$stage" ] || { echo "FALLO: no hay paquete en $package" >&2; exit 1; }

# A fresh prefix each run: nothing of an earlier install may make this one look fine.
if [ "$phase" != uninstall ]; then
  rm -rf "$prefix"
  bash "$here/wine_prefix.sh" "$prefix" "$tasklist" >/dev/null
fi
. "$here/wine_env.sh" "$prefix"
# wine_prefix.sh leaves a persistent server; this test waits for the prefix's programs through
# the end of its server, so it runs with one that ends on its own.
"$wineserver" -k 2>/dev/null || true
fail() { echo "FALLO: $*" >&2; exit 1; }
user_dir=$(find "$prefix/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -print -quit)
installed="$user_dir/AppData/Local/Programs/BrasmereClient"
link="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/BrasmereClient.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\BrasmereClient'

install() {
"$wine" "$setup" /S
"$wineserver" -w
while read -r file; do
  [ -f "$installed/$file" ] || fail "la instalación no tiene $file"
done < <(cd "$stage" && find . -type f | sed 's|^\./||')
[ -f "$installed/uninstall.exe" ] || fail "falta el desinstalador"
# Both programs carry the manifest: UTF-8 code page and paths beyond 260 characters.
for exe in brasmereclient.exe brasmere.exe; do
  for setting in '<longPathAware' '<activeCodePage'; do
    grep -qa "$setting" "$installed/$exe" || fail "$exe no lleva $setting en su manifiesto"
  done
done
[ -f "$link" ] || fail "falta la entrada del menú Inicio"
entry=$("$wine" reg query "$key" 2>/dev/null | tr -d '\r')
for value in DisplayName DisplayVersion UninstallString QuietUninstallString InstallLocation; do
  grep -q "$value" <<<"$entry" || fail "la entrada de desinstalación no tiene $value: $entry"
done
grep -q 'AppData\\Local\\Programs\\BrasmereClient' <<<"$entry" || fail "entrada: $entry"
echo "Instalado en $installed."

help=$("$wine" "$installed/brasmereclient.exe" --help) || fail "--help terminó con $?"
grep -q '^uso: brasmereclient' <<<"$help" || fail "--help dijo: $help"
echo "El programa instalado responde a --help."
}

uninstall() {
# What the player has: settings, worlds, a backup, the token, and a file of their own beside
# the program.
appdata="$user_dir/AppData/Roaming/Brasmere"
worlds="$user_dir/AppData/LocalLow/IronGate/Valheim/worlds_local"
mkdir -p "$appdata/backups/Mundo" "$worlds"
echo '{"server_url": "http://127.0.0.1:1"}' >"$appdata/config.json"
echo copia >"$appdata/backups/Mundo/copia.zip"
echo mundo >"$worlds/Mundo.db"
echo mío >"$installed/notas del jugador.txt"
"$wine" "$probe" write 'C:\users\jugador\Brasmere' brm_token_del_jugador

"$wine" "$installed/uninstall.exe" /S
"$wineserver" -w
[ -e "$installed/brasmereclient.exe" ] && fail "el desinstalador dejó brasmereclient.exe"
left=$(cd "$installed" && find . -type f ! -name 'notas del jugador.txt')
[ -z "$left" ] || fail "el desinstalador dejó: $left"
[ -f "$installed/notas del jugador.txt" ] || fail "el desinstalador borró un archivo del jugador"
[ -e "$link" ] && fail "quedó la entrada del menú Inicio"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "quedó la entrada de desinstalación"
for file in "$appdata/config.json" "$appdata/backups/Mundo/copia.zip" "$worlds/Mundo.db"; do
  [ -f "$file" ] || fail "el desinstalador borró $file"
done
token=$("$wine" "$probe" read 'C:\users\jugador\Brasmere')
[ "$token" = brm_token_del_jugador ] || fail "el token del jugador ya no está (leído «$token»)"
echo "Desinstalado; los datos del jugador siguen ahí."
}

case "$phase" in
  install) install ;;
  uninstall) uninstall ;;
  both) install; uninstall ;;
  *) echo "uso: installer_test.sh install|uninstall|both ..." >&2; exit 2 ;;
esac
