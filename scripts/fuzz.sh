#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on a copy of its seed
# corpus. Usage: scripts/fuzz.sh [seconds-per-target]  (default 10; the long run: 600)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCHMARKS=OFF -DCORVANE_WITH_QT=OFF \
  >/dev/null
shopt -s nullglob
targets=$(cat tests/fuzz/CMakeLists.txt tests/fuzz/*.cmake |
  sed -n 's/^corvane_fuzz_target(\(fuzz_[a-z_]*\).*/\1/p')
cmake --build build-fuzz -j "$(nproc)" --target $targets

status=0
for t in $targets; do
  corpus="build-fuzz/corpus/${t#fuzz_}"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"${t#fuzz_}"/* "$corpus"/ 2>/dev/null || true
  log="build-fuzz/$t.log"
  if ./build-fuzz/bin/"$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build-fuzz/"$t"- -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$t: ${seconds}s, $runs inputs, no failure"
  else
    echo "$t: FAILED (see $log)"
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" || tail -20 "$log"
    status=1
  fi
done
exit $status
