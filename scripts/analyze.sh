#!/usr/bin/env bash
# Static analysis: clang-tidy (checks in .clang-tidy, among them no function longer than 80
# lines and the project's naming) over every project source of the default build, and cppcheck
# over the sources that do not need Qt. Fails on any finding. Of windows/, only the IDL generator
# and the registration it shares build natively; the rest is cross-built and checked by the
# compiler's warnings there.
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f build/compile_commands.json ] || { cmake --preset relwithdebinfo >/dev/null; }

echo "== cppcheck"
cppcheck --enable=warning,performance,portability --std=c++20 --inline-suppr --quiet \
  --error-exitcode=1 -I . engine commands sim host tools receipts server \
  windows/idl_generator.cpp windows/registration.cpp python/forms.cpp python/gen
echo "cppcheck: clean"

echo "== clang-tidy"
# Only the project's own translation units: not generated Qt sources, not third-party code.
files=$(git ls-files 'engine/*.cpp' 'commands/*.cpp' 'host/*.cpp' 'sim/*.cpp' 'tools/*.cpp' \
  'receipts/*.cpp' 'server/*.cpp' 'demo/*.cpp' 'host/qt/*.cpp' 'windows/idl_generator.cpp' \
  'windows/registration.cpp' 'python/*.cpp')
run-clang-tidy -quiet -p build -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option $files >build/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' build/clang-tidy.log | sort -u | head -50
  echo "clang-tidy: findings above"
  exit 1
}
echo "clang-tidy: clean"
