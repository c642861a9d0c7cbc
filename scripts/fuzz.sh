#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on a copy of its seed corpus, as many at a
# time as there are cores. engine/, commands/ and host/ are built with coverage and the sanitizers
# as well, so the fuzzer sees inside them.
#
# Usage: scripts/fuzz.sh [SECONDS [RUNS]]
#   SECONDS  time per target (default 10)
#   RUNS     stop a target after this many executions, SECONDS still being the cap
# The long run: scripts/fuzz.sh 30000 10000000  (10^7 executions per target, at most 8 h 20 min each)
#
# The targets are built in build-fuzz/ (optimised, for the long runs). With FUZZ_BUILD=DIR they
# are taken from a clang build already configured with CORVANE_FUZZ instead: the test run uses the
# sanitizer build (build-asan/), which builds them beside the test suites.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
runs=${2:-}
build=${FUZZ_BUILD:-build-fuzz}

if [[ "$build" == build-fuzz ]]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCHMARKS=OFF -DCORVANE_WITH_QT=OFF \
    >/dev/null
elif ! grep -q '^CORVANE_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "$build is not a build configured with CORVANE_FUZZ=ON" >&2
  exit 2
fi
shopt -s nullglob
targets=$(cat tests/fuzz/CMakeLists.txt tests/fuzz/*.cmake |
  sed -n 's/^ *corvane_fuzz_target(\(fuzz_[a-z_]*\).*/\1/p')
cmake --build "$build" -j "$(nproc)" --target $targets

limit=(-max_total_time="$seconds")
if [[ -n "$runs" ]]; then limit+=(-runs="$runs"); fi

# One target's run on a copy of its seed corpus: prints its line, fails when the target failed.
run_target() {
  local t=$1 corpus="$build/corpus/${1#fuzz_}" log="$build/$1.log" start took executed cov
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"${t#fuzz_}"/* "$corpus"/ 2>/dev/null || true
  start=$(date +%s)
  if ./"$build"/bin/"$t" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/$t"- -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    took=$(($(date +%s) - start))
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    # The edges reached: the last "cov:" figure libFuzzer printed.
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    echo "$t: ${took}s, $executed executions, cov $cov edges, no failure"
  else
    echo "$t: FAILED (see $log)"
    grep -E 'ERROR|SUMMARY|Test unit written|runtime error' "$log" || tail -20 "$log"
    return 1
  fi
}

# The targets run side by side, as many at a time as there are cores, each for its own SECONDS;
# their lines come out in the targets' order.
jobs=$(nproc)
status=0
set -- $targets
while (($#)); do
  batch=("${@:1:$jobs}")
  pids=()
  for t in "${batch[@]}"; do
    run_target "$t" >"$build/$t.result" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  for t in "${batch[@]}"; do cat "$build/$t.result"; done
  shift ${#batch[@]}
done
exit $status
