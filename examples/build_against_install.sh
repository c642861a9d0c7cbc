#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a staging prefix, builds the examples against the
# installed package alone (CMake package, then pkg-config), and runs them: the example host, and
# the restaurant receipt through the typed interface and through the automation interface on the
# virtual printer, checking the change each prints and the paper.
# Usage: examples/build_against_install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
stage="$build/stage"
out="$build/example"
rm -rf "$stage" "$out"
cmake --install "$build" --prefix "$stage" >/dev/null
# The examples as the package installs them, built from there.
examples=$(find "$stage" -path '*/examples/receipt_layer.cpp' -printf '%h\n' -quit)
[ -n "$examples" ] || { echo "the examples are not installed" >&2; exit 1; }
cmake -S "$examples" -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$PWD/$stage" >/dev/null
cmake --build "$out" >/dev/null
# A registry of its own, so the run neither reads nor changes the user's.
export CORVANE_REGISTRY="$PWD/$out/registry"
rm -f "$CORVANE_REGISTRY" "$out/example.form"
"$out/example_host" "$out/example.form"
grep -qx 'EuroSettings=2' "$out/example.form"
echo "example host: built against the installed package and ran"

# The typed interface's installed headers stand alone: <corvane/control.h> needs nothing but the
# include folder itself (the automation headers also need include/corvane).
c++ -std=c++20 -Wall -Wextra -Wconversion -Werror -fsyntax-only -I "$stage/include" \
  "$examples/receipt_typed.cpp"
# So do the receipt layer's, <corvane/receipt.h> and <corvane/receipt_types.h>.
c++ -std=c++20 -Wall -Wextra -Wconversion -Werror -fsyntax-only -I "$stage/include" \
  "$examples/receipt_layer.cpp"

# The virtual printer on a pseudo-terminal; its first line of output is the device's path.
paper="$out/paper.txt"
exec 3< <(exec "$build/bin/corvane-sim" --paper "$paper" 2>"$out/sim.log")
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
if ! read -r -t 10 device <&3; then
  echo "the virtual printer did not start:" >&2
  cat "$out/sim.log" >&2
  exit 1
fi

# Five lines of 21.50, one euro off: 20.50, paid with 50, change 29.50.
expected=$'subtotal 20.50\npaid 50.00\nchange 29.50'
receipt() {
  local program=$1 receipt_number=$2 output
  : >"$paper"
  output=$("$program" "$device")
  if [ "$output" != "$expected"$'\nreceipt '"$receipt_number" ]; then
    echo "$program printed:" >&2
    echo "$output" >&2
    exit 1
  fi
  # The paper is flushed line by line; the receipt ends with its fiscal number.
  for line in "TOTALE EURO" "CONTANTE" "RESTO"; do
    grep -q "$line" "$paper" || { echo "$program: no '$line' on the paper" >&2; cat "$paper" >&2; exit 1; }
  done
  grep -q "RESTO *29,50" "$paper" || { echo "$program: change not 29,50 on the paper" >&2; exit 1; }
}
receipt "$out/receipt_typed" 1
echo "receipt_typed: built against the installed package, change 29.50 on the virtual printer"
receipt "$out/receipt_automation" 2
echo "receipt_automation: built against the installed package, change 29.50 on the virtual printer"

# The receipt layer from the installed package, on a second virtual printer whose paper runs
# out on the third line: the receipt waits, the operator's Enter resumes it, and the paper
# shows every line once and no void.
layer_paper="$out/layer_paper.txt"
exec 4< <(exec "$build/bin/corvane-sim" --paper "$layer_paper" --fault paper-out@1003+2 \
  2>"$out/layer_sim.log")
layer_pid=$!
trap 'kill "$sim_pid" "$layer_pid" 2>/dev/null || true; wait "$sim_pid" "$layer_pid" 2>/dev/null || true' EXIT
if ! read -r -t 10 layer_device <&4; then
  echo "the second virtual printer did not start:" >&2
  cat "$out/layer_sim.log" >&2
  exit 1
fi
layer_output=$(echo | "$out/receipt_layer" "$layer_device" 2>"$out/layer_stderr.txt")
if [ "$layer_output" != $'total 20.50\nchange 29.50\nreceipt 1' ]; then
  echo "receipt_layer printed:" >&2
  echo "$layer_output" >&2
  cat "$out/layer_stderr.txt" >&2
  exit 1
fi
grep -qx 'waiting: CARTA SCONTRINO - Cambiare il rotolo, poi premere Riprendi' \
  "$out/layer_stderr.txt" || { echo "receipt_layer did not wait for paper:" >&2; cat "$out/layer_stderr.txt" >&2; exit 1; }
for line in COPERTO MARGHERITA "BIRRA MEDIA" "ACQUA MINERALE" TIRAMISU; do
  [ "$(grep -c "$line" "$layer_paper")" = 1 ] || { echo "receipt_layer: '$line' not once on the paper" >&2; cat "$layer_paper" >&2; exit 1; }
done
if grep -q "ANNULLATO" "$layer_paper"; then echo "receipt_layer: the receipt was voided" >&2; exit 1; fi
grep -q "RESTO *29,50" "$layer_paper" || { echo "receipt_layer: change not 29,50 on the paper" >&2; exit 1; }
echo "receipt_layer: built against the installed package, waited for paper, resumed, change 29.50"

# The same programs built with the flags of the installed pkg-config file alone.
pc=$(find "$stage" -name corvane.pc -print -quit)
[ -n "$pc" ] || { echo "no corvane.pc installed" >&2; exit 1; }
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH="$PWD/$(dirname "$pc")"
  libdir=$(pkg-config --variable=libdir corvane)
  for example in example_host receipt_typed; do
    # shellcheck disable=SC2046
    c++ -std=c++20 -Wall -Wextra -Werror "$examples/$example.cpp" $(pkg-config --cflags --libs corvane) \
      -Wl,-rpath,"$libdir" -o "$out/${example}_pc"
  done
  rm -f "$CORVANE_REGISTRY" "$out/example_pc.form"
  "$out/example_host_pc" "$out/example_pc.form"
  grep -qx 'EuroSettings=2' "$out/example_pc.form"
  receipt "$out/receipt_typed_pc" 3
  echo "example host and receipt_typed: built with pkg-config against the installed package and ran"
fi
