#!/usr/bin/env bash
# The token stays in the Wine prefix's Credential Manager after Wine has ended altogether (its
# registry written out and read back by a new wineserver), never in clear in the prefix's files.
# Runs in a prefix of its own, since it waits for every Wine process of the prefix to end.
# Usage: credential_persists.sh PREFIX TASKLIST_EXE PROBE_EXE
set -euo pipefail
here=$(dirname "$0")
prefix=$1 probe=$3
bash "$here/wine_prefix.sh" "$prefix" "$2" >/dev/null
. "$here/wine_env.sh" "$prefix"
# wine_prefix.sh leaves a persistent server; this test waits for the prefix's programs through
# the end of its server, so it runs with one that ends on its own.
"$wineserver" -k 2>/dev/null || true
folder='C:\brm_persiste\Ñandú'
token="brm_persiste_ᚱ_$RANDOM$RANDOM"
fail() { echo "FALLO: $*" >&2; exit 1; }

"$wine" "$probe" write "$folder" "$token"
"$wineserver" -w
grep -rqF "$token" "$prefix"/*.reg && fail "el token está en claro en el registro del prefijo"
[ -e "$prefix/drive_c/brm_persiste/Ñandú/token" ] && fail "el token quedó en un archivo"
got=$("$wine" "$probe" read "$folder")
[ "$got" = "$token" ] || fail "leído «$got», se esperaba «$token»"
"$wine" "$probe" remove "$folder"
"$wineserver" -w
got=$("$wine" "$probe" read "$folder")
[ "$got" = "(ninguno)" ] || fail "después de borrarlo se leyó «$got»"
echo "El token sobrevivió al cierre de Wine y se borró."
