# Sourced by the scripts that run the Windows build under wine: Wine runs a
# program, WinPath gives the Windows form of an absolute path (wine's drive
# Z: is the root of the Linux file system). Quiet wine (WINEDEBUG=-all) and a
# wine prefix of the Windows build's own (win_build must be set) unless
# WINEPREFIX names another. Fails when there is no wine.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEPREFIX="${WINEPREFIX:-$win_build/wineprefix}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [[ -z "${MORVA_WINE:-}" ]]; then
  MORVA_WINE="$(command -v wine64 || true)"
  [[ -z "$MORVA_WINE" && -x /usr/lib/wine/wine64 ]] && MORVA_WINE=/usr/lib/wine/wine64
fi
if [[ -z "$MORVA_WINE" ]]; then
  echo "no wine64 found (the Debian package wine64 has it)" >&2
  exit 1
fi
Wine() { "$MORVA_WINE" "$@"; }
WinPath() { printf 'Z:%s' "${1//\//\\}"; }
