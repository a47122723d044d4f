#!/usr/bin/env bash
# Runs the tool chain of the Linux build and of the Windows build (under
# wine) on the same inputs and compares what they write, byte for byte:
#
#   tests/windows/compare_chain.sh LINUX_BUILD WINDOWS_BUILD WORK_DIR
#
# The wine command is $MORVA_WINE (default: wine64 on the PATH or in
# /usr/lib/wine). Compared, in this order:
#   - the texture archive that wadtool writes, and the 500-brush level that
#     levelgen writes;
#   - for the two example maps and the 500-brush level, compiled by kilnar
#     from LF files on Linux and from CRLF copies on Windows (given by
#     drive-letter paths with backslashes, one by a path relative to the
#     working directory): the BSP file, the portal file, the leak trail and
#     both clip hull side files;
#   - then, for 1 and 4 workers, the BSP file after scryer and after glowen;
#   - the lit 500-brush level of every lane kind of glowen's area pass
#     (scalar, 256-bit, and the widest the processor has), 4 workers;
#   - the console output of every run, with the paths of the two game trees
#     and the elapsed times taken out and line ends made alike.
# Prints one line per comparison and the list of what differs; exits 1 when
# anything differs or a program fails.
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

rm -rf "$work"
mkdir -p "$work/lin" "$work/win"
work="$(cd "$work" && pwd)"
lower="$(printf '%s' "$work" | tr '[:upper:]' '[:lower:]')"
if [[ "$lower" == *morva* ]]; then
  echo "compare_chain: the work folder's path names morva; choose another" >&2
  exit 2
fi

failures=()
compared=0
Compare() {  # label, linux file, windows file
  compared=$((compared + 1))
  if cmp -s "$2" "$3"; then
    echo "same: $1"
  else
    echo "DIFFERENT: $1 ($2 / $3)"
    failures+=("$1")
  fi
}

# Console output with the game trees' paths as <tree>, '\' as '/', CRLF as
# LF and without the elapsed-time lines.
Normalize() {  # file, tree path (Linux form)
  local tree="$2"
  local wtree
  wtree="$(WinPath "$tree")"
  tr -d '\r' <"$1" | sed -e "s|${wtree//\\/\\\\}|<tree>|g" -e "s|$tree|<tree>|g" \
    -e 's|\\|/|g' -e '/seconds elapsed$/d' >"$1.normal"
}

Run() {  # label, expected status, output file, program, args...
  local label="$1" want="$2" out="$3"
  shift 3
  "$@" >"$out" 2>"$out.err"
  local status=$?
  if [[ $status != "$want" ]]; then
    echo "FAILED: $label exited with $status, not $want"
    tail -n 5 "$out" "$out.err"
    failures+=("$label (exit $status)")
  fi
}

lin_tree="$work/lin/morva"
win_tree="$work/win/morva"
cp -r "$here/../../examples/morva" "$work/lin/"
cp -r "$here/../../examples/morva" "$work/win/"
mkdir -p "$lin_tree/base/gfx" "$win_tree/base/gfx"

textures=(brick1:64x64 stone1:64x64 floor1:64x64 ceil1:64x64 metal1:32x32 door1:64x128
  '*water1:64x64' '*lava1:64x64' '*slime1:64x64' sky1:128x64
  +0BTN:32x32 +1BTN:32x32 +2BTN:32x32 trigger:16x16 clip:16x16)
Run "wadtool (Linux)" 0 "$work/lin/wadtool.out" "$lin_build/wadtool" "$lin_tree/base/gfx/base.wad" "${textures[@]}"
Run "wadtool (Windows)" 0 "$work/win/wadtool.out" Wine "$win_build/wadtool.exe" \
  "$(WinPath "$win_tree/base/gfx/base.wad")" "${textures[@]}"
Compare "wadtool: gfx/base.wad" "$lin_tree/base/gfx/base.wad" "$win_tree/base/gfx/base.wad"

Run "levelgen (Linux)" 0 "$work/lin/levelgen.out" "$lin_build/levelgen" -brushes 500 "$lin_tree/base/maps/gen500.map"
Run "levelgen (Windows)" 0 "$work/win/levelgen.out" Wine "$win_build/levelgen.exe" -brushes 500 \
  "$(WinPath "$win_tree/base/maps/gen500.map")"
Compare "levelgen: maps/gen500.map" "$lin_tree/base/maps/gen500.map" "$win_tree/base/maps/gen500.map"

# Editors on Windows write CRLF line ends; the Windows programs read those.
for map in "$win_tree"/base/maps/*.map; do
  sed -i 's/$/\r/' "$map"
done

CompareOutput() {  # label, linux output, windows output
  Normalize "$2" "$work/lin"
  Normalize "$3" "$work/win"
  Compare "$1 console output" "$2.normal" "$3.normal"
}

lanes_map=gen500
for name in keep cistern gen500; do
  lmaps="$lin_tree/base/maps"
  wmaps="$win_tree/base/maps"
  Run "kilnar $name (Linux)" 0 "$lmaps/$name.kilnar.out" "$lin_build/kilnar" "$lmaps/$name.map"
  if [[ $name == keep ]]; then
    # A path relative to the working directory, joined to it with '\'.
    (cd "$wmaps" && Run "kilnar $name (Windows)" 0 "$wmaps/$name.kilnar.out" Wine "$win_build/kilnar.exe" "$name.map")
  else
    Run "kilnar $name (Windows)" 0 "$wmaps/$name.kilnar.out" Wine "$win_build/kilnar.exe" "$(WinPath "$wmaps/$name.map")"
  fi
  for ext in bsp prt pts h1 h2; do
    Compare "kilnar $name: $name.$ext" "$lmaps/$name.$ext" "$wmaps/$name.$ext"
  done
  # The relative run prints the relative name where Linux prints the path.
  [[ $name != keep ]] && CompareOutput "kilnar $name:" "$lmaps/$name.kilnar.out" "$wmaps/$name.kilnar.out"

  for workers in 1 4; do
    run="$name-w$workers"
    for maps in "$lmaps" "$wmaps"; do
      cp "$maps/$name.bsp" "$maps/$run.bsp"
      cp "$maps/$name.prt" "$maps/$run.prt"
    done
    Run "scryer $run (Linux)" 0 "$lmaps/$run.scryer.out" "$lin_build/scryer" -threads "$workers" "$lmaps/$run.bsp"
    Run "scryer $run (Windows)" 0 "$wmaps/$run.scryer.out" Wine "$win_build/scryer.exe" -threads "$workers" \
      "$(WinPath "$wmaps/$run.bsp")"
    Compare "scryer $run: $name.bsp" "$lmaps/$run.bsp" "$wmaps/$run.bsp"
    CompareOutput "scryer $run:" "$lmaps/$run.scryer.out" "$wmaps/$run.scryer.out"
    if [[ $name == "$lanes_map" && $workers == 4 ]]; then
      for variant in scalar vector_256; do
        cp "$wmaps/$run.bsp" "$wmaps/$run-$variant.bsp"
      done
    fi
    Run "glowen $run (Linux)" 0 "$lmaps/$run.glowen.out" "$lin_build/glowen" -threads "$workers" "$lmaps/$run.bsp"
    Run "glowen $run (Windows)" 0 "$wmaps/$run.glowen.out" Wine "$win_build/glowen.exe" -threads "$workers" \
      "$(WinPath "$wmaps/$run.bsp")"
    Compare "glowen $run: $name.bsp" "$lmaps/$run.bsp" "$wmaps/$run.bsp"
    CompareOutput "glowen $run:" "$lmaps/$run.glowen.out" "$wmaps/$run.glowen.out"
  done
done

# Every lane kind of the Windows build lights like the Linux build's default.
for variant in scalar vector_256; do
  run="$lanes_map-w4-$variant"
  Run "glowen_lanes_$variant $run (Windows)" 0 "$win_tree/base/maps/$run.glowen.out" Wine \
    "$win_build/glowen_lanes_$variant.exe" -threads 4 "$(WinPath "$win_tree/base/maps/$run.bsp")"
  Compare "glowen lanes $variant, 4 workers: $lanes_map.bsp" "$lin_tree/base/maps/$lanes_map-w4.bsp" \
    "$win_tree/base/maps/$run.bsp"
done

echo "compare_chain: $compared comparisons, ${#failures[@]} failed"
if [[ ${#failures[@]} -gt 0 ]]; then
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
exit 0
