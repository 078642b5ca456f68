#!/usr/bin/env bash
# Builds the fuzz targets with clang (build directory build-fuzz, or
# $SENTREL_FUZZ_BUILD) and runs each for the given number of seconds, seeded
# from fuzz/corpus/<target>. New inputs go to <build>/corpus/<target>, any
# finding to <build>/findings/. Prints the executions of each target; exits
# non-zero at the first finding. SENTREL_FUZZ_RUNS=N also ends each target
# after N executions, whichever comes first.
#   fuzz/run.sh <seconds-per-target> [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:?usage: fuzz/run.sh <seconds-per-target> [target...]}"
shift
build="${SENTREL_FUZZ_BUILD:-build-fuzz}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

cmake -S . -B "$build" -G Ninja -DSENTREL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

mkdir -p "$build/findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
printf '%-16s %12s %10s\n' target executions exec/s
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  log="$build/findings/$t.log"
  rc=0
  "$build/fuzz/fuzz_$t" "$work" "fuzz/corpus/$t" -dict=fuzz/json.dict \
    -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    ${SENTREL_FUZZ_RUNS:+-runs="$SENTREL_FUZZ_RUNS"} -print_final_stats=1 -artifact_prefix="$build/findings/$t-" >"$log" 2>&1 || rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-16s %12s %10s\n' "$t" "${runs:-?}" "${rate:-?}"
  if [ "$rc" -ne 0 ]; then
    echo "fuzz_$t found a failing input (exit $rc); see $log:"
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -5
    exit 1
  fi
done
