#!/usr/bin/env bash
# Installs what the project needs on a Debian machine, and only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  clang-format clang clang-tidy cppcheck libclang-rt-14-dev valgrind
  nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev
  qt6-base-dev fonts-dejavu-core
  xvfb xauth
  chromium chromium-driver python3-selenium
)

# shellcheck source=scripts/install-packages.sh
source "$(dirname "$0")/install-packages.sh"
install_packages "${packages[@]}"
