#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with clang (ASan and UBSan on) in a
# build folder of its own and runs each for a bounded time on its seed
# corpus. New inputs the fuzzer finds stay in the build folder; a crash
# leaves its input there (crash-*) and fails the run after all targets ran.
#
#   scripts/fuzz.sh                    every target, FUZZ_SECONDS each
#   scripts/fuzz.sh jsonx_parse_fuzz   one target
#
# Variables: FUZZ_SECONDS (default 60), FUZZ_DIR (default build-fuzz),
# JOBS (build jobs, default 2), CLANG (default: clang-16, else clang).
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
JOBS=${JOBS:-2}

if [ -z "${CLANG:-}" ]; then
  for c in clang-16 clang; do
    if command -v "$c" >/dev/null && command -v "${c/clang/clang++}" >/dev/null; then
      CLANG=$c
      break
    fi
  done
fi
if [ -z "${CLANG:-}" ]; then
  echo "fuzz.sh: no clang found; skipping the fuzz targets (scripts/setup.sh installs clang-16)" >&2
  exit 0
fi
CLANGXX=${CLANG/clang/clang++}

# -O1 with line tables: quick to build, fast enough to fuzz, and reports
# still name file and line.
cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_C_COMPILER="$CLANG" -DCMAKE_CXX_COMPILER="$CLANGXX" \
  -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=OFF >/dev/null
cmake --build "$FUZZ_DIR" --target fuzz -j "$JOBS"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$FUZZ_DIR"/fuzz/*_fuzz; do targets+=("$(basename "$bin")"); done
fi

failed=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  seeds=fuzz/corpus/$name
  found=$FUZZ_DIR/corpus/$name
  mkdir -p "$found" "$FUZZ_DIR/crashes"
  echo "== $target: ${FUZZ_SECONDS}s on $seeds"
  # The first folder receives new inputs; the seeds in the repository are
  # only read.
  if ! "$FUZZ_DIR/fuzz/$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$FUZZ_DIR/crashes/$name-" "$found" "$seeds" \
      2> "$FUZZ_DIR/$name.log"; then
    tail -n 60 "$FUZZ_DIR/$name.log" >&2
    failed+=("$target")
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$FUZZ_DIR/$name.log" | tr '\n' ' ' || true
  echo
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]} (inputs in $FUZZ_DIR/crashes/)" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets ran ${FUZZ_SECONDS}s each without a finding"
