#!/usr/bin/env bash
# Fails when a Windows program holds an aligned move of a 256- or 512-bit
# vector register: the stack of the 64-bit Windows convention is only
# 16-byte aligned, so such a move of a spilled or by-reference vector can
# fault (the build assembles every vector move unaligned to rule this out).
#
#   tests/windows/check_vector_moves.sh OBJDUMP PROGRAM.exe...
set -uo pipefail
objdump="$1"
shift
status=0
for program in "$@"; do
  if ! "$objdump" -d "$program" >"$program.disassembly"; then
    echo "cannot disassemble $program"
    status=1
    continue
  fi
  moves="$(grep -E '\svmova(ps|pd|dqa|dqa32|dqa64)\s.*%[yz]mm' "$program.disassembly" | wc -l)"
  vectors="$(grep -cE '%[yz]mm' "$program.disassembly")"
  echo "$(basename "$program"): $vectors instructions on 256/512-bit registers, $moves aligned moves"
  [[ $moves == 0 ]] || status=1
  rm -f "$program.disassembly"
done
exit $status
