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
  libpaho-mqtt-dev mosquitto openssl
)

# Node and npm run the OpenAPI validator and the page's linter; a machine that has them from
# elsewhere keeps them.
command -v npm >/dev/null || packages+=(nodejs npm)

# shellcheck source=scripts/install-packages.sh
source "$(dirname "$0")/install-packages.sh"
mosquitto_was_installed=0
dpkg-query -W -f='${Status}' mosquitto 2>/dev/null | grep -q "install ok installed" &&
  mosquitto_was_installed=1
install_packages "${packages[@]}"

# The fleet tests start their own mosquitto on a free loopback port with a config of their own;
# the broker service that Debian's package enables (port 1883, for all interfaces) is not used.
# A mosquitto this script just installed is stopped and disabled where systemd runs, so that no
# broker is left listening that nothing asked for; one the machine had before is left alone.
if [ "$mosquitto_was_installed" -eq 0 ] && [ -d /run/systemd/system ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo systemctl disable --now mosquitto.service >/dev/null 2>&1 || true
fi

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
