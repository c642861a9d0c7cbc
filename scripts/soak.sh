#!/usr/bin/env bash
# The long fault soak: the control against the virtual printer over a pseudo-terminal, with
# faults injected at random, for many transactions (docs/robustness.md, "Fault soak").
#
# Usage: scripts/soak.sh [transactions] [seed]
#   transactions  default 100000
#   seed          replay a run; default: a new random seed (printed in the summary)
# Environment:
#   CORVANE_SOAK_SLOW_FAULTS=0   leave out the faults that wait out the 3 s time-outs (default 1)
#   SOAK_BUILD_DIR=dir           build directory (default build-soak)
#   SOAK_SANITIZE=1              build with AddressSanitizer and UBSan (slower; checks leaks)
set -euo pipefail
cd "$(dirname "$0")/.."

transactions=${1:-100000}
seed=${2:-}
build=${SOAK_BUILD_DIR:-build-soak}
sanitize=${SOAK_SANITIZE:-0}
jobs=$(( $(nproc) < 2 ? 1 : 2 ))

cmake -S . -B "$build" -G Ninja -DCORVANE_WITH_QT=OFF -DCORVANE_BUILD_BENCHMARKS=OFF \
  -DCORVANE_SANITIZE="$([ "$sanitize" = 1 ] && echo ON || echo OFF)" >/dev/null
cmake --build "$build" -j "$jobs" --target integration_tests

export CORVANE_SOAK_TRANSACTIONS="$transactions"
export CORVANE_SOAK_SLOW_FAULTS="${CORVANE_SOAK_SLOW_FAULTS:-1}"
if [ -n "$seed" ]; then export CORVANE_SOAK_SEED="$seed"; fi

echo "soak: $transactions transactions, slow faults ${CORVANE_SOAK_SLOW_FAULTS}, build $build"
exec "$build/bin/integration_tests" --gtest_filter='FaultSoak.*'
