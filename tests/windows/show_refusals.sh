#!/usr/bin/env bash
# The Windows programs (under wine) where the system refuses to put a
# finished file in place: each run must end with the error routine (exit
# status 1, the banner and "Error opening <file>: Permission denied") and
# leave the old file byte for byte as it was, with no temporary file beside
# it.
#
#   tests/windows/show_refusals.sh WINDOWS_BUILD WORK_DIR
#
#   rename refused    scryer.exe while another program holds the BSP file
#                     open without leave to replace it (hold_open.exe)
#   read-only file    glowen.exe on a BSP file marked read-only
#   read-only folder  scryer.exe with the maps folder closed to writing (by
#                     its permissions, or for root by the immutable flag;
#                     said and passed over where neither can be set)
set -uo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 WINDOWS_BUILD WORK_DIR" >&2
  exit 2
fi
win_build="$(cd "$1" && pwd)"
work="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine_env.sh"

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
maps="$work/morva/base/maps"
mkdir -p "$maps" "$work/morva/base/gfx"
cp "$here/../../examples/morva/base/maps/keep.map" "$maps/"
Wine "$win_build/wadtool.exe" "$(WinPath "$work/morva/base/gfx/base.wad")" brick1:64x64 stone1:64x64 \
  floor1:64x64 ceil1:64x64 metal1:32x32 door1:64x128 '*water1:64x64' '*lava1:64x64' '*slime1:64x64' \
  sky1:128x64 +0BTN:32x32 +1BTN:32x32 +2BTN:32x32 trigger:16x16 clip:16x16 >/dev/null || exit 1
Wine "$win_build/kilnar.exe" "$(WinPath "$maps/keep.map")" >/dev/null || exit 1
bsp="$maps/keep.bsp"
cp "$bsp" "$work/keep.before"

failures=0
Check() {  # label, exit status, output file
  local label="$1" status="$2" out="$3"
  local want
  want="$(printf '************ ERROR ************\nError opening %s: Permission denied' "$(WinPath "$bsp")")"
  local ending
  ending="$(tr -d '\r' <"$out" | tail -n 2)"
  local ok=1
  [[ $status == 1 ]] || { echo "  exit status $status, not 1"; ok=0; }
  [[ "$ending" == "$want" ]] || { echo "  output ends with:"; echo "$ending"; ok=0; }
  cmp -s "$bsp" "$work/keep.before" || { echo "  $bsp was changed"; ok=0; }
  if compgen -G "$bsp.tmp*" >/dev/null; then
    echo "  a temporary file was left: $(ls "$bsp".tmp*)"
    ok=0
  fi
  if [[ $ok == 1 ]]; then
    echo "refused as it should be: $label"
    printf '%s\n' "$ending" | sed 's/^/  /'
  else
    echo "WRONG: $label"
    failures=$((failures + 1))
  fi
}

# The file held open by another program: the replace is refused.
Wine "$win_build/tests/windows/hold_open.exe" "$(WinPath "$bsp")" "$(WinPath "$win_build/scryer.exe")" \
  "$(WinPath "$bsp")" >"$work/held.out" 2>/dev/null
Check "scryer.exe, the BSP file held open by another program" $? "$work/held.out"

# A read-only file (wine gives a file without write permission the
# read-only attribute, for root too).
chmod a-w "$bsp"
Wine "$win_build/glowen.exe" "$(WinPath "$bsp")" >"$work/readonly.out" 2>/dev/null
Check "glowen.exe, the BSP file read-only" $? "$work/readonly.out"
chmod u+w "$bsp"

# A folder that takes no new file.
closed=""
chmod a-w "$maps"
if ! touch "$maps/probe" 2>/dev/null; then
  closed=permissions
else
  rm -f "$maps/probe"
  if chattr +i "$maps" 2>/dev/null; then closed=immutable; fi
fi
if [[ -n "$closed" ]]; then
  Wine "$win_build/scryer.exe" "$(WinPath "$bsp")" >"$work/folder.out" 2>/dev/null
  Check "scryer.exe, the maps folder read-only ($closed)" $? "$work/folder.out"
  [[ $closed == immutable ]] && chattr -i "$maps"
else
  echo "passed over: a read-only folder (neither its permissions nor the immutable flag hold here)"
fi
chmod u+w "$maps"

[[ $failures == 0 ]]
