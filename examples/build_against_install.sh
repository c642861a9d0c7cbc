#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a staging prefix, builds the example host against the
# installed package alone, and runs it. Usage: examples/build_against_install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
stage="$build/stage"
rm -rf "$stage" "$build/example"
cmake --install "$build" --prefix "$stage" >/dev/null
cmake -S examples -B "$build/example" -G Ninja -DCMAKE_PREFIX_PATH="$PWD/$stage" >/dev/null
cmake --build "$build/example" >/dev/null
# A registry of its own, so the run neither reads nor changes the user's.
export CORVANE_REGISTRY="$PWD/$build/example/registry"
rm -f "$CORVANE_REGISTRY" "$build/example/example.form"
"$build/example/example_host" "$build/example/example.form"
grep -qx 'EuroSettings=2' "$build/example/example.form"
echo "example host: built against the installed package and ran"

# The same host built with the flags of the installed pkg-config file alone.
pc=$(find "$stage" -name corvane.pc -print -quit)
[ -n "$pc" ] || { echo "no corvane.pc installed" >&2; exit 1; }
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH="$PWD/$(dirname "$pc")"
  libdir=$(pkg-config --variable=libdir corvane)
  # shellcheck disable=SC2046
  c++ -std=c++20 examples/example_host.cpp $(pkg-config --cflags --libs corvane) \
    -Wl,-rpath,"$libdir" -o "$build/example/example_host_pc"
  rm -f "$CORVANE_REGISTRY" "$build/example/example_pc.form"
  "$build/example/example_host_pc" "$build/example/example_pc.form"
  grep -qx 'EuroSettings=2' "$build/example/example_pc.form"
  echo "example host: built with pkg-config against the installed package and ran"
fi
