#!/usr/bin/env bash
# Installs what the project needs on a Debian machine, and only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  clang-format clang clang-tidy cppcheck libclang-rt-14-dev valgrind
  nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev libboost-dev
  qt6-base-dev fonts-dejavu-core
  xvfb xauth
  chromium chromium-driver python3-selenium
  python3-dev pybind11-dev python3-pytest python3-mypy
)

# Node and npm run the OpenAPI validator; a machine that has them from elsewhere keeps them.
command -v npm >/dev/null || packages+=(nodejs npm)

# shellcheck source=scripts/install-packages.sh
source "$(dirname "$0")/install-packages.sh"
install_packages "${packages[@]}"

# The OpenAPI validator (@redocly/cli), at the version package-lock.json pins, from npm.
openapi="$(dirname "$0")/openapi"
if [ ! -x "$openapi/node_modules/.bin/redocly" ] ||
   [ "$openapi/package-lock.json" -nt "$openapi/node_modules/.package-lock.json" ]; then
  npm ci --prefix "$openapi" --no-audit --no-fund --loglevel=error
fi
