# Sourced by the Windows test scripts: finds Wine (Debian's wine64, or $BRM_WINE) and sets up
# the environment of the tests' prefix ($1). Without Wine the calling test is skipped (77).
prefix=$1
wine=${BRM_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
if [ ! -x "$wine" ]; then
  echo "Wine no está instalado (falta wine64): se omiten las pruebas de Windows." >&2
  echo "Se instala con scripts/setup-deps." >&2
  exit 77
fi
for wineserver in "$(dirname "$wine")"/wineserver{,64} "$(command -v wineserver || true)"; do
  [ -x "$wineserver" ] && break
done
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Wine's own tasklist is an empty stub: the prefix carries ours (see cross/tasklist.cpp), and
# Wine must load it rather than its built-in one.
export WINEDLLOVERRIDES="tasklist.exe=n"
# The folders of the DLLs the programs load (Qt's, MinGW's runtime), as Unix paths split by
# ":", become Wine's search path.
if [ -n "${BRM_WINE_DLL_DIRS:-}" ]; then
  WINEPATH=""
  IFS=: read -r -a dll_dirs <<<"$BRM_WINE_DLL_DIRS"
  for dir in "${dll_dirs[@]}"; do WINEPATH+="${WINEPATH:+;}Z:$dir"; done
  export WINEPATH
fi
