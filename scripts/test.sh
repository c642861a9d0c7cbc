#!/usr/bin/env bash
# Builds and runs every test. Each step stops the run if it fails, and prints its time at its end.
#
# The steps fall into two chains that run side by side, because the test suites spend most of
# their time waiting on time-outs and pseudo-terminals while the builds and the analysis keep
# both cores busy:
#
#   work chain (compilers and analysers, at a lower priority so that the tests' real-time
#   margins hold):
#     the sanitizer build (asan-ubsan, with clang, which builds the fuzz targets too); the
#     Windows COM server cross-built (test-windows.sh --build-only); the fuzz targets' runs, 10 s
#     each; static analysis (analyze.sh: cppcheck and clang-tidy); clang-format
#   test chain:
#     the default build's ctest suites; the example host built against the installed package;
#     valgrind memcheck over the integration tests; then, once the sanitizer build is there, its
#     ctest suites; then, once the Windows build is there, the Windows suite under Wine, which
#     mostly waits on Wine and its printer while the fuzzers and the analysis run beside it
#
# Before both: setup.sh (the Debian packages the project needs, installed when missing) and the
# default build (relwithdebinfo), which everything else uses. The Windows suite's packages are
# installed meanwhile: on a fresh machine that is mostly downloading, which leaves the cores to
# the build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
logs=build-logs
run_start=$SECONDS

# step NAME COMMAND...: runs the command, then prints how long it took.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "-- $name: $((SECONDS - start)) s"
}

rm -rf "$logs"
mkdir -p "$logs"

bash scripts/setup.sh
# The Windows suite's packages beside the default build; nothing else runs apt until they are in.
step "Windows: packages" bash scripts/test-windows.sh --packages-only >"$logs/windows-packages.log" 2>&1 &
packages_pid=$!

step "build (default)" bash -c 'cmake --preset relwithdebinfo >/dev/null &&
  cmake --build --preset relwithdebinfo -j "$0"' "$jobs"
wait "$packages_pid" || { cat "$logs/windows-packages.log"; exit 1; }
cat "$logs/windows-packages.log"

work_chain() {
  step "build (asan+ubsan)" bash -c 'cmake --preset asan-ubsan >/dev/null &&
    cmake --build --preset asan-ubsan -j "$0"' "$jobs"
  touch "$logs/asan-built"
  step "Windows: corvane.dll cross-built" bash scripts/test-windows.sh --build-only
  touch "$logs/windows-built"
  step "fuzzing (10 s a target)" env FUZZ_BUILD=build-asan bash scripts/fuzz.sh 10
  step "static analysis" bash scripts/analyze.sh
  step "clang-format" bash -c 'files=$(git ls-files "*.cpp" "*.h" 2>/dev/null ||
      find . -name "*.cpp" -o -name "*.h" | grep -v "^./build")
    clang-format --dry-run --Werror $files && echo "clang-format: clean"'
}
# The work chain writes to its own log, printed when it ends, so that the two chains' output does
# not interleave.
# setsid gives the chain a process group of its own (its pid is the group's), so that a failing
# test step stops the whole chain, compilers included, instead of leaving it running.
setsid -w nice -n 10 bash -c "$(declare -f step work_chain); logs=$logs; jobs=$jobs;
  set -euo pipefail; work_chain" >"$logs/work.log" 2>&1 &
work_pid=$!
# Each kill may find the chain gone already; under set -e a failing kill would end the trap early
# and replace the failed step's exit status with its own.
trap 'kill -- -$work_pid 2>/dev/null || true; kill $work_pid 2>/dev/null || true' EXIT

# Waits until the work chain has made FILE, or fails the run if the chain stopped before that.
await() {
  while [ ! -e "$logs/$1" ]; do
    if ! kill -0 "$work_pid" 2>/dev/null; then
      wait "$work_pid" || true
      cat "$logs/work.log"
      echo "The work chain stopped before $1"
      exit 1
    fi
    sleep 2
  done
}

step "tests (default)" ctest --preset relwithdebinfo -j "$jobs"
step "example host against the installed package" bash examples/build_against_install.sh build
step "valgrind memcheck over the integration tests" \
  valgrind --quiet --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  build/bin/integration_tests --gtest_brief=1

await asan-built
step "tests (asan+ubsan)" ctest --preset asan-ubsan -j "$jobs"
await windows-built
step "Windows: corvane.dll tested under Wine" bash scripts/test-windows.sh --test-only

work_status=0
wait "$work_pid" || work_status=$?
trap - EXIT
cat "$logs/work.log"
if [ "$work_status" -ne 0 ]; then
  echo "The work chain failed (status $work_status): see above"
  exit 1
fi

echo "== every step passed in $((SECONDS - run_start)) s"
