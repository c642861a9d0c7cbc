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

# Node and npm run the OpenAPI validator and the page's linter; a machine that has them from
# elsewhere keeps them.
command -v npm >/dev/null || packages+=(nodejs npm)

# shellcheck source=scripts/install-packages.sh
source "$(dirname "$0")/install-packages.sh"
install_packages "${packages[@]}"

# The npm packages, each at the version its package-lock.json pins: the OpenAPI validator
# (@redocly/cli) and the linter of the page's JavaScript (ESLint). A folder is installed again
# when its lockfile is newer than what it holds.
npm_folder() {
  local folder="$1" program="$2"
  if [ ! -x "$folder/node_modules/.bin/$program" ] ||
     [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
  fi
}
npm_folder "$(dirname "$0")/openapi" redocly
npm_folder "$(dirname "$0")/eslint" eslint
