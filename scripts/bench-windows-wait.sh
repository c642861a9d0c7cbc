#!/usr/bin/env bash
# What a long wait for the printer costs a Windows host's thread, measured under Wine: builds the
# x86_64 library and corvane-bench-wait (tests/windows/wait_bench.cpp), makes a fresh headless
# Wine prefix whose COM1 is a corvane-sim pseudo-terminal, and runs one command whose reply the
# printer sends WAIT seconds late, on a thread with a window and a message queue.
#
# Usage: scripts/bench-windows-wait.sh [WAIT=60] [DLL=build-mingw64/bin/corvane.dll]
#   DLL lets the same bench drive another build of the library (an older one, to compare).
# Needs what scripts/test-windows.sh needs (run it once first) and the default build's corvane-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
wait_seconds=${1:-60}
dll=${2:-build-mingw64/bin/corvane.dll}

[ -f build/CMakeCache.txt ] || cmake --preset relwithdebinfo >/dev/null
cmake --build build --target corvane-sim -j "$(nproc)" >/dev/null
cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -j "$(nproc)" >/dev/null

# shellcheck source=scripts/wine-printer.sh
source scripts/wine-printer.sh
wine_printer_start corvane-wine-bench
cp "$dll" "$dir/corvane.dll"
cp build-mingw64/bin/corvane-bench-wait.exe "$dir/"
echo "wine $(wine --version 2>/dev/null), library $dll"
cd "$dir"
wine 'C:\corvane\corvane-bench-wait.exe' "$control" "$wait_seconds" | tr -d '\r'
