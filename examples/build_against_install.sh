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
