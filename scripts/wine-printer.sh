# Sourced by the Windows scripts. wine_printer_start NAME makes a fresh headless Wine prefix in a
# new temporary folder /tmp/NAME.XXXXXX, whose COM1 is a corvane-sim pseudo-terminal, and sets:
#   work     the folder (removed on exit, after the Wine server and the printer have stopped)
#   control  the printer's control FIFO as Windows programs name it (drive Z: is the root)
#   dir      C:\corvane in the prefix, made empty, for the programs to run
# Needs build/bin/corvane-sim; run from the project's root.

wine_printer_stop() {
  # The Wine server holds the pseudo-terminal: stop it before the printer.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "${sim_pid:-}" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

wine_printer_start() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  sim_pid=""
  trap wine_printer_stop EXIT

  wineboot -i >/dev/null 2>&1
  build/bin/corvane-sim --link "$work/com1" --paper "$work/paper.txt" --state "$work/sim.state" \
    --control "$work/sim.ctl" >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$work/com1" ] && [ -p "$work/sim.ctl" ] && break; sleep 0.1; done
  if [ ! -e "$work/com1" ] || [ ! -p "$work/sim.ctl" ]; then
    echo "FAIL corvane-sim did not start"
    cat "$work/sim.out"
    exit 1
  fi
  control="Z:${work//\//\\}\\sim.ctl"
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/com1" /f >/dev/null 2>&1
  # No display: Wine's null graphics driver still gives windows (for in-place activation).
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
  wineserver -w # the port mapping is read when the server starts again

  dir="$WINEPREFIX/drive_c/corvane"
  mkdir -p "$dir"
}
