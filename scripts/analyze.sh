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
  --error-exitcode=1 -I . engine commands sim host tools receipts server fleet \
  windows/idl_generator.cpp windows/registration.cpp python/forms.cpp python/gen
echo "cppcheck: clean"

echo "== clang-tidy"
# Only the project's own translation units: not generated Qt sources, not third-party code.
files=$(git ls-files 'engine/*.cpp' 'commands/*.cpp' 'host/*.cpp' 'sim/*.cpp' 'tools/*.cpp' \
  'receipts/*.cpp' 'server/*.cpp' 'fleet/*.cpp' 'demo/*.cpp' 'host/qt/*.cpp' 'windows/idl_generator.cpp' \
  'windows/registration.cpp' 'python/*.cpp')
# Of those, the ones this build compiles (not the Win32 serial line, say): clang-tidy needs each
# file's own flags from the compilation database.
built=$(python3 -c 'import json, os
for e in json.load(open("build/compile_commands.json")):
    print(os.path.relpath(os.path.join(e["directory"], e["file"])))' | sort -u)
files=$(comm -12 <(printf '%s\n' $files | sort -u) <(printf '%s\n' "$built"))
# One clang-tidy a file, as many at a time as there are cores, the dearest first: the files on
# large libraries (python/ on pybind11, server/ on Boost.Beast and nlohmann/json, demo/ and
# host/qt/ on Qt), then the rest, each group largest first. Started late, one of those would run
# alone at the end while the other cores idle (run-clang-tidy starts the files in no set order).
heavy=$(printf '%s\n' "$files" | grep -E '^(python|server|fleet|demo|host/qt)/' || true)
light=$(printf '%s\n' "$files" | grep -vE '^(python|server|fleet|demo|host/qt)/' || true)
# shellcheck disable=SC2086 # file names: no blanks
ordered=$( { [ -z "$heavy" ] || ls -S $heavy; [ -z "$light" ] || ls -S $light; } | awk '!seen[$0]++')
[ "$(echo "$ordered" | wc -l)" -eq "$(echo "$files" | wc -l)" ] || { echo "clang-tidy: file list"; exit 1; }
echo "$ordered" | xargs -P "$(nproc)" -n 1 clang-tidy -quiet -p build \
  -extra-arg=-Wno-unknown-warning-option >build/clang-tidy.log 2>&1 || {
  grep -E 'error:|warning:' build/clang-tidy.log | sort -u | head -50
  echo "clang-tidy: findings above"
  exit 1
}
echo "clang-tidy: clean"
