# Sourced by the Windows test scripts: finds Wine (Debian's wine64, or $BRM_WINE) and sets up
# the environment of the tests' prefix ($1). Without Wine the calling test is skipped (77).
prefix=$1
wine=${BRM_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
if [ ! -x "$wine" ]; then
  echo "Wine no está instalado (falta wine64): se omiten las pruebas de Windows." >&2
  echo "Se instala con scripts/setup-deps." >&2
  exit 77
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Wine's own tasklist is an empty stub: the prefix carries ours (see cross/tasklist.cpp), and
# Wine must load it rather than its built-in one.
export WINEDLLOVERRIDES="tasklist.exe=n"
