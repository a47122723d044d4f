#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in their own build folder, replays every
# kept input (corpus/<name>/ and regressions/<name>/), then fuzzes each
# harness for a while. Fails on any crash, sanitizer report or hang.
#
#   tests/fuzz/ci.sh                 all harnesses, FUZZ_SECONDS (45) each
#   tests/fuzz/ci.sh map bsp         only these harnesses
#   FUZZ_SECONDS=0 tests/fuzz/ci.sh  replay only
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_SECONDS, JOBS (2),
# FUZZ_WORK (where the growing corpora and crash inputs go; default
# $FUZZ_BUILD_DIR/work), FUZZ_RSS_MB (4096; the harnesses keep the records
# of every input, as the programs keep theirs until they exit, so memory
# grows with the run). Skips with a message, and exit status 0, when clang or
# its fuzzer runtime is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-45}"
JOBS="${JOBS:-2}"
WORK="${FUZZ_WORK:-$BUILD_DIR/work}"
ALL_HARNESSES=(map brushes entities bsp bspedit bspload tokens wad cliphull portal)
# Largest input per harness (the harnesses refuse longer ones anyway).
declare -A MAX_LEN=([map]=4096 [brushes]=515 [entities]=8192 [bsp]=16384 [bspedit]=242 [bspload]=16384 [tokens]=4096 [wad]=8192 [cliphull]=4096 [portal]=8192)

if [ $# -gt 0 ]; then HARNESSES=("$@"); else HARNESSES=("${ALL_HARNESSES[@]}"); fi

CLANGXX="${CLANGXX:-}"
if [ -z "$CLANGXX" ]; then
  for candidate in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
    if command -v "$candidate" >/dev/null 2>&1; then CLANGXX=$(command -v "$candidate"); break; fi
  done
fi
if [ -z "$CLANGXX" ]; then
  echo "fuzz: clang++ not found, fuzz harnesses skipped"
  exit 0
fi
if ! command -v cmake >/dev/null 2>&1; then
  echo "fuzz: cmake not found, fuzz harnesses skipped"
  exit 0
fi
# The fuzzer runtime comes with clang's compiler-rt; some installs lack it.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n' \
  >"$probe_dir/probe.cpp"
if ! "$CLANGXX" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1; then
  echo "fuzz: $CLANGXX cannot link -fsanitize=fuzzer,address,undefined (no compiler-rt?), fuzz harnesses skipped"
  exit 0
fi

echo "=== fuzz: building the harnesses with $CLANGXX in $BUILD_DIR ==="
cmake -S . -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_CXX_COMPILER="$CLANGXX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMORVA_FUZZ=ON -DMORVA_TESTS=OFF -DMORVA_BENCH=OFF >/dev/null
targets=()
for h in "${HARNESSES[@]}"; do targets+=("fuzz_$h"); done
cmake --build "$BUILD_DIR" -j"$JOBS" --target "${targets[@]}" >/dev/null

# Leak checking is off: the programs keep their records until they exit, and
# a fatal error unwinds past records that are never freed. UBSan stops at its
# first report so that the fuzzer counts it as a crash.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"

status=0
passed=0
failed=0
for h in "${HARNESSES[@]}"; do
  exe="$BUILD_DIR/tests/fuzz/fuzz_$h"
  kept=()
  for dir in "tests/fuzz/corpus/$h" "tests/fuzz/regressions/$h"; do
    [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && kept+=("$dir")
  done

  if [ ${#kept[@]} -gt 0 ]; then
    count=$(find "${kept[@]}" -type f | wc -l)
    if "$exe" -runs=0 -timeout=30 -rss_limit_mb=4096 "${kept[@]}" >"$BUILD_DIR/replay-$h.log" 2>&1; then
      echo "fuzz_$h: replayed $count kept inputs: ok"
      passed=$((passed + 1))
    else
      echo "fuzz_$h: replay of the kept inputs FAILED (log below)"
      tail -n 60 "$BUILD_DIR/replay-$h.log"
      failed=$((failed + 1))
      status=1
      continue
    fi
  fi

  if [ "$SECONDS_EACH" -gt 0 ]; then
    corpus="$WORK/corpus/$h"
    artifacts="$WORK/artifacts/$h"
    mkdir -p "$corpus" "$artifacts"
    [ ${#kept[@]} -gt 0 ] && find "${kept[@]}" -type f -exec cp -n {} "$corpus/" \;
    dict=()
    [ -f "tests/fuzz/$h.dict" ] && dict=(-dict="tests/fuzz/$h.dict")
    log="$BUILD_DIR/fuzz-$h.log"
    if nice -n 19 "$exe" "$corpus" -max_total_time="$SECONDS_EACH" -timeout=20 -detect_leaks=0 -rss_limit_mb="${FUZZ_RSS_MB:-4096}" \
      -max_len="${MAX_LEN[$h]:-8192}" -artifact_prefix="$artifacts/" -print_final_stats=1 "${dict[@]}" >"$log" 2>&1; then
      runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1)
      echo "fuzz_$h: ${runs:-?} executions in ${SECONDS_EACH}s: no finding"
      passed=$((passed + 1))
    else
      echo "fuzz_$h: FINDING (inputs in $artifacts; log below)"
      grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$log" | head -20 || true
      tail -n 40 "$log"
      failed=$((failed + 1))
      status=1
    fi
  fi
done

echo "fuzz: $passed passed, $failed failed"
exit $status
