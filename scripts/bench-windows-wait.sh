#!/usr/bin/env bash
# What a long wait for the printer costs a Windows host's thread, measured under Wine: builds the
# x86_64 library and corvane-bench-wait (windows/wait_bench.cpp), makes a fresh headless Wine
# prefix whose COM1 is a corvane-sim pseudo-terminal, and runs one command whose reply the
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

work=$(mktemp -d /tmp/corvane-wine-bench.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
sim_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

wineboot -i >/dev/null 2>&1
build/bin/corvane-sim --link "$work/com1" --paper "$work/paper.txt" --state "$work/sim.state" \
  --control "$work/sim.ctl" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/com1" ] && [ -p "$work/sim.ctl" ] && break; sleep 0.1; done
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/com1" /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
wineserver -w

dir="$WINEPREFIX/drive_c/corvane"
mkdir -p "$dir"
cp "$dll" "$dir/corvane.dll"
cp build-mingw64/bin/corvane-bench-wait.exe "$dir/"
echo "wine $(wine --version 2>/dev/null), library $dll"
cd "$dir"
wine 'C:\corvane\corvane-bench-wait.exe' "Z:${work//\//\\}\\sim.ctl" "$wait_seconds" | tr -d '\r'
