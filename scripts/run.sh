#!/usr/bin/env bash
# Installs what is missing, builds, and shows the system working on the virtual printer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

echo
echo "Built. The demo console and the virtual printer are not finished yet;"
echo "run ./scripts/test.sh to see the protocol engine at work against scripted printers."
