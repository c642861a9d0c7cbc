#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the same suites under AddressSanitizer and
# UndefinedBehaviorSanitizer, the formatting check, then the Windows COM server under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== build (default)"
cmake --preset relwithdebinfo >/dev/null
cmake --build --preset relwithdebinfo -j "$jobs"
echo "== tests (default)"
ctest --preset relwithdebinfo -j "$jobs"
echo "== example host against the installed package"
bash examples/build_against_install.sh build

echo "== valgrind memcheck over the integration tests"
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect build/bin/integration_tests --gtest_brief=1
echo "valgrind: clean"

echo "== build (asan+ubsan)"
cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j "$jobs"
echo "== tests (asan+ubsan)"
ctest --preset asan-ubsan -j "$jobs"

echo "== fuzzing (10 s a target)"
bash scripts/fuzz.sh 10

echo "== static analysis"
bash scripts/analyze.sh

echo "== clang-format"
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find . -name '*.cpp' -o -name '*.h' | grep -v '^./build')
clang-format --dry-run --Werror $files
echo "clang-format: clean"

echo "== Windows: corvane.dll cross-built and tested under Wine"
bash scripts/test-windows.sh
