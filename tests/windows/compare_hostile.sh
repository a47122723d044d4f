#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under wine) on the hostile
# inputs that the robustness suite keeps in the repository
# (tests/fuzz/corpus and tests/fuzz/regressions) and compares how each run
# ends: the exit status and the console output, with the paths of the game
# trees and the elapsed times taken out and line ends made alike.
#
#   tests/windows/compare_hostile.sh LINUX_BUILD WINDOWS_BUILD WORK_DIR
#
#   map/*.map               kilnar
#   bsp, bspload, regressions/bsp
#                           glowen, and scryer (which finds no portal file)
#   cliphull, regressions/cliphull
#                           kilnar -usehulls of corpus/map/door.map with the
#                           file as both side files
#   wad/*.wad               kilnar of corpus/map/room.map naming the archive
#   portal/*.prt            scryer of the keep example with the file as its
#                           portal file
#   also: a missing map, a path without the game root, a directory as map
# (entities/ and tokens/ are fed to functions, not to a program, and brushes/
# and bspedit/ are decoded by their harnesses.)
set -uo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 LINUX_BUILD WINDOWS_BUILD WORK_DIR" >&2
  exit 2
fi
lin_build="$(cd "$1" && pwd)"
win_build="$(cd "$2" && pwd)"
work="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine_env.sh"
fuzz="$here/../fuzz"

rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

failures=()
cases=0

# A game tree for one case on each side: <work>/<side>/<case>/morva/base.
Tree() {  # side, case
  local game="$work/$1/$2/morva/base"
  mkdir -p "$game/maps" "$game/gfx"
  printf '%s' "$game"
}

# Runs program (a name of both builds) on each side with its arguments, in
# which @ stands for the side's game directory, and compares the endings.
Case() {  # case, program, args...
  local name="$1" program="$2"
  shift 2
  cases=$((cases + 1))
  local lgame wgame largs=() wargs=() a
  lgame="$work/lin/$name/morva/base"
  wgame="$work/win/$name/morva/base"
  for a in "$@"; do
    largs+=("${a//@/$lgame}")
    if [[ "$a" == *@* ]]; then
      wargs+=("$(WinPath "${a//@/$wgame}")")
    else
      wargs+=("$a")
    fi
  done
  "$lin_build/$program" "${largs[@]}" >"$work/lin/$name.out" 2>/dev/null
  local lstatus=$?
  Wine "$win_build/$program.exe" "${wargs[@]}" >"$work/win/$name.out" 2>/dev/null
  local wstatus=$?
  tr -d '\r' <"$work/lin/$name.out" | sed -e "s|$work/lin/$name|<tree>|g" -e '/seconds elapsed$/d' >"$work/lin/$name.normal"
  local wroot
  wroot="$(WinPath "$work/win/$name")"
  # Only the separators of the tree's own folders are made '/': a backslash
  # in a name that the input gives stays.
  local wexe
  wexe="$(WinPath "$win_build/$program.exe")"
  tr -d '\r' <"$work/win/$name.out" | sed -e "s|${wroot//\\/\\\\}\\\\morva\\\\base\\\\maps\\\\|<tree>/morva/base/maps/|g" \
    -e "s|${wroot//\\/\\\\}\\\\morva\\\\base\\\\|<tree>/morva/base/|g" \
    -e "s|${wroot//\\/\\\\}\\\\morva\\\\|<tree>/morva/|g" -e "s|${wroot//\\/\\\\}|<tree>|g" \
    -e "s|${wexe//\\/\\\\}|$lin_build/$program|g" -e '/seconds elapsed$/d' >"$work/win/$name.normal"
  if [[ $lstatus != "$wstatus" ]]; then
    echo "DIFFERENT: $name: exit status $lstatus on Linux, $wstatus on Windows"
    failures+=("$name (exit status)")
  elif ! cmp -s "$work/lin/$name.normal" "$work/win/$name.normal"; then
    echo "DIFFERENT: $name: console output"
    diff "$work/lin/$name.normal" "$work/win/$name.normal" | head -n 6
    failures+=("$name (output)")
  else
    echo "same: $name (exit status $lstatus)"
  fi
}

ForBoth() {  # case, command run with the side's game directory as $game
  local side game
  for side in lin win; do
    game="$(Tree "$side" "$1")"
    eval "$2"
  done
}

for f in "$fuzz"/corpus/map/*.map; do
  name="map-$(basename "$f" .map)"
  ForBoth "$name" 'cp "$f" "$game/maps/x.map"'
  Case "$name" kilnar @/maps/x.map
done

for f in "$fuzz"/corpus/bsp/*.bsp "$fuzz"/corpus/bspload/*.bsp "$fuzz"/regressions/bsp/*.bsp; do
  kind="$(basename "$(dirname "$f")")"
  [[ "$f" == */regressions/* ]] && kind="regression-$kind"
  for program in glowen scryer; do
    name="$program-$kind-$(basename "$f" .bsp)"
    ForBoth "$name" 'cp "$f" "$game/maps/x.bsp"'
    Case "$name" "$program" @/maps/x.bsp
  done
done

for f in "$fuzz"/corpus/cliphull/* "$fuzz"/regressions/cliphull/*; do
  name="cliphull-$(basename "$f")"
  ForBoth "$name" 'cp "$fuzz/corpus/map/door.map" "$game/maps/x.map"; cp "$f" "$game/maps/x.h1"; cp "$f" "$game/maps/x.h2"'
  Case "$name" kilnar -usehulls @/maps/x.map
done

for f in "$fuzz"/corpus/wad/*.wad; do
  name="wad-$(basename "$f" .wad)"
  ForBoth "$name" 'sed "s|\"classname\" \"worldspawn\"|&\n\"wad\" \"gfx/test.wad\"|" "$fuzz/corpus/map/room.map" >"$game/maps/x.map"; cp "$f" "$game/gfx/test.wad"'
  Case "$name" kilnar @/maps/x.map
done

# The keep example compiled once per side for the portal files.
keep="$work/keep"
mkdir -p "$keep/morva/base/maps"
cp "$here/../../examples/morva/base/maps/keep.map" "$keep/morva/base/maps/"
mkdir -p "$keep/morva/base/gfx"
"$lin_build/wadtool" "$keep/morva/base/gfx/base.wad" brick1:64x64 stone1:64x64 floor1:64x64 ceil1:64x64 \
  metal1:32x32 door1:64x128 '*water1:64x64' '*lava1:64x64' '*slime1:64x64' sky1:128x64 \
  +0BTN:32x32 +1BTN:32x32 +2BTN:32x32 trigger:16x16 clip:16x16 >/dev/null
"$lin_build/kilnar" "$keep/morva/base/maps/keep.map" >/dev/null
for f in "$fuzz"/corpus/portal/*.prt; do
  name="portal-$(basename "$f" .prt)"
  ForBoth "$name" 'cp "$keep/morva/base/maps/keep.bsp" "$game/maps/x.bsp"; cp "$f" "$game/maps/x.prt"'
  Case "$name" scryer @/maps/x.bsp
done

ForBoth missing-map ':'
Case missing-map kilnar @/maps/absent.map
ForBoth directory-map 'mkdir -p "$game/maps/folder.map"'
Case directory-map kilnar @/maps/folder.map
ForBoth no-game-root ':'
Case no-game-root kilnar /nowhere/maps/x.map

echo "compare_hostile: $cases cases, ${#failures[@]} differ"
if [[ ${#failures[@]} -gt 0 ]]; then
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
exit 0
