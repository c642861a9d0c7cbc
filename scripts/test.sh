#!/usr/bin/env bash
# Builds and runs every test, in this order (each step stops the run if it fails):
#   1. setup.sh: the Debian packages the project needs, installed when missing
#   2. the default build (relwithdebinfo) and its ctest suites
#   3. the example host built against the installed package
#   4. valgrind memcheck over the integration tests
#   5. the sanitizer build (asan-ubsan) and its ctest suites
#   6. every fuzz target, 10 s each
#   7. static analysis (analyze.sh: cppcheck and clang-tidy)
#   8. clang-format over every C++ file
#   9. the Windows COM server cross-built and tested under Wine (test-windows.sh)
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
