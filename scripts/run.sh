#!/usr/bin/env bash
# Installs what is missing, builds, and shows the system working on the virtual printer:
#  - with a display, the demo console DemoCorvaneControl on COMPort 1, with the printer's paper
#    scrolling in this terminal; closing the window stops the printer;
#  - without one, a restaurant receipt through the command-line tool, then the paper receipt.
# The printer keeps its fiscal memory in build/run/printer.state between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset relwithdebinfo >/dev/null
cmake --build --preset relwithdebinfo

bin=build/bin
run=build/run
mkdir -p "$run"
paper="$run/paper.txt"
: >"$paper"

# The virtual printer on a pseudo-terminal; its first line of output is the device's path.
exec 3< <(exec "$bin/corvane-sim" --paper "$paper" --state "$run/printer.state" 2>"$run/sim.log")
sim_pid=$!
demo_pid=""
tail_pid=""
# Whatever ends this script stops what it started: the console, the paper view, the printer.
stop_all() {
  for pid in $demo_pid $tail_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_all EXIT
trap 'exit 130' INT TERM HUP
if ! read -r -t 10 device <&3; then
  echo "The virtual printer did not start:" >&2
  cat "$run/sim.log" >&2
  exit 1
fi
export CORVANE_COM1="$device"
echo "Virtual printer on $device, serial port 1 (CORVANE_COM1)."

has_display() {
  [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] && return 0
  case "${QT_QPA_PLATFORM:-}" in
    "" | offscreen* | minimal*) return 1 ;;
    *) return 0 ;;
  esac
}

if has_display; then
  echo "Starting the demo console. The printer's paper follows; close the window to stop."
  echo "----------------------------------------------------------------------------"
  tail -n +1 -f "$paper" &
  tail_pid=$!
  "$bin/DemoCorvaneControl" &
  demo_pid=$!
  status=0
  wait "$demo_pid" || status=$?
  demo_pid=""
  exit "$status"
fi

echo "No display here: a restaurant receipt through the command-line tool instead."
if [ ! -x "$bin/corvane" ]; then
  echo "$bin/corvane was not built; the receipt cannot be run." >&2
  exit 1
fi
echo
echo "  corvane --port 1 opReparto 1 COPERTO 2.5 1 -- opReparto 1 MARGHERITA 7 1 \\"
echo "          -- opReparto 1 \"BIRRA MEDIA\" 4.5 1 -- opSubTot 1 -- opContante 1 20"
status=0
"$bin/corvane" --port 1 \
  opReparto 1 COPERTO 2.5 1 -- \
  opReparto 1 MARGHERITA 7 1 -- \
  opReparto 1 "BIRRA MEDIA" 4.5 1 -- \
  opSubTot 1 -- \
  opContante 1 20 >"$run/receipt.jsonl" || status=$?

# One JSON object per call: show the call, its result and the registers that matter here.
echo
echo "  (amounts in the registers are in the printer's smallest unit: cents)"
while IFS= read -r line; do
  call=$(sed -n 's/.*"call":"\([^"]*\)".*/\1/p' <<<"$line")
  result=$(sed -n 's/.*"result":\([^,}]*\).*/\1/p' <<<"$line")
  regs=""
  for reg in LastImp LastSubTotFisc LastRest LastNumSF; do
    value=$(sed -n "s/.*\"$reg\":\\([^,}]*\\).*/\\1/p" <<<"$line")
    case "$value" in "" | 0 | 0.0) ;; *) regs="$regs $reg=$value" ;; esac
  done
  error=$(sed -n 's/.*"error":{[^}]*"message":"\([^"]*\)".*/\1/p' <<<"$line")
  printf '  %-11s result %s%s%s\n' "$call" "${result:-?}" "$regs" "${error:+  error: $error}"
done <"$run/receipt.jsonl"

echo
echo "The printer's paper:"
echo "----------------------------------------------------------------------------"
cat "$paper"
echo "----------------------------------------------------------------------------"
echo "To open the demo console, run ./scripts/run.sh on a desktop. On a machine without a"
echo "display, QT_QPA_PLATFORM=vnc ./scripts/run.sh serves the window to a VNC viewer on port"
echo "5900, and xvfb-run -a ./scripts/run.sh runs it on a virtual one; docs/screenshots/"
echo "shows each of its tabs."
exit "$status"
