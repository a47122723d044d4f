#!/usr/bin/env bash
# Builds the example game tree: writes its texture archive with wadtool,
# compiles every example map with kilnar, fills its visibility data with
# scryer, lights it with glowen and, when
# bspview was built, renders a picture of it (<name>.png from the player's
# start, <name>-top.png from above).
#
#   examples/run-demo.sh [build-dir [output-dir]] [--no-light] [--no-vis]
#
# --no-vis leaves out scryer (glowen then lights without visibility data).
# build-dir holds the kilnar, scryer, glowen and wadtool programs. Without
# it: the build folder of the source tree when the script runs from there,
# else the installed programs (the bin folder beside the share folder that
# holds an installed copy of this script, then the PATH).
# The game tree is copied to output-dir (default: <build-dir>/demo for a
# build folder, ./demo for installed programs) so that the sources stay
# clean. The compiled maps end up in <output-dir>/morva/base/maps/.
#
#   examples/run-demo.sh --help   prints this text
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
light=1
vis=1
args=()
for a in "$@"; do
  case "$a" in
    --no-light) light=0 ;;
    --no-vis) vis=0 ;;
    -h|-help|--help)
      sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d' | sed 's/^# \{0,1\}//'
      exit 0 ;;
    -*) echo "run-demo: unknown option '$a' (try --help)" >&2; exit 1 ;;
    *) args+=("$a") ;;
  esac
done
if [[ ${#args[@]} -gt 0 ]]; then
  build="${args[0]}"
  out_default=""
elif [[ -x "$here/../build/kilnar" ]]; then
  build="$here/../build"
  out_default=""
elif [[ -x "$here/../../bin/kilnar" ]]; then
  build="$here/../../bin"
  out_default="$PWD/demo"
elif command -v kilnar >/dev/null 2>&1; then
  build="$(dirname "$(command -v kilnar)")"
  out_default="$PWD/demo"
else
  echo "run-demo: no kilnar found (build the project, install it, or give the folder of the programs)" >&2
  exit 1
fi
build="$(cd "$build" && pwd)"
out="${args[1]:-${out_default:-$build/demo}}"

for tool in kilnar wadtool; do
  [[ -x "$build/$tool" ]] || { echo "run-demo: $build/$tool not found; build the project first" >&2; exit 1; }
done
if [[ $vis == 1 && ! -x "$build/scryer" ]]; then
  echo "run-demo: $build/scryer not found; build the project first" >&2
  exit 1
fi
if [[ $light == 1 && ! -x "$build/glowen" ]]; then
  echo "run-demo: $build/glowen not found; build the project first" >&2
  exit 1
fi

# The compiler takes the game root from the first "morva" in the map's path
# (any case), so the copy must not lie below a folder whose name holds it.
mkdir -p "$out"
out="$(cd "$out" && pwd)"
lower="$(printf '%s' "$out" | tr '[:upper:]' '[:lower:]')"
if [[ "$lower" == *morva* ]]; then
  out="$(mktemp -d "${TMPDIR:-/tmp}/demo.XXXXXX")"
  echo "run-demo: the output folder's path names morva; using $out instead"
fi
rm -rf "$out/morva"
cp -r "$here/morva" "$out/"
game="$out/morva/base"

# Every texture the maps name, with the frames of the animated button.
mkdir -p "$game/gfx"
"$build/wadtool" "$game/gfx/base.wad" \
  brick1:64x64 stone1:64x64 floor1:64x64 ceil1:64x64 metal1:32x32 door1:64x128 \
  '*water1:64x64' '*lava1:64x64' '*slime1:64x64' sky1:128x64 \
  +0BTN:32x32 +1BTN:32x32 +2BTN:32x32 trigger:16x16 clip:16x16

if [[ $light == 1 && ! -x "$build/bspview" ]]; then
  echo "run-demo: bspview was not built (the Debian package libpng-dev adds it): no pictures"
fi

status=0
for map in "$game"/maps/*.map; do
  name="$(basename "$map" .map)"
  echo "==== $name: kilnar"
  if ! "$build/kilnar" "$game/maps/$name.map"; then
    echo "run-demo: kilnar failed on $name" >&2
    status=1
    continue
  fi
  if [[ -s "$game/maps/$name.pts" ]]; then
    echo "run-demo: $name leaks (see $game/maps/$name.pts)" >&2
    status=1
  fi
  if [[ $vis == 1 ]]; then
    echo "==== $name: scryer"
    if ! "$build/scryer" "$game/maps/$name.bsp"; then
      echo "run-demo: scryer failed on $name" >&2
      status=1
      continue
    fi
  fi
  if [[ $light == 1 ]]; then
    echo "==== $name: glowen"
    if ! "$build/glowen" "$game/maps/$name.bsp"; then
      echo "run-demo: glowen failed on $name" >&2
      status=1
      continue
    fi
    if [[ -x "$build/bspview" ]]; then
      echo "==== $name: bspview"
      if ! "$build/bspview" "$game/maps/$name.bsp" "$game/maps/$name.png" ||
         ! "$build/bspview" -top "$game/maps/$name.bsp" "$game/maps/$name-top.png"; then
        echo "run-demo: bspview failed on $name" >&2
        status=1
      fi
    fi
  fi
done
[[ $status == 0 ]] && echo "run-demo: all maps built in $game/maps"
exit $status
