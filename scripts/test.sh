#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: once in a normal
# build, the window tests once more on a virtual X display and on a headless Wayland compositor
# (scripts/display_tests.sh), then the Debian package's check (tests/package/check_package.sh), once more built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests whose code runs threads once more
# built with ThreadSanitizer, then the fuzz targets for a bounded time.
# IPDNS_QUICK=1 runs the normal build only.
# Tests that need network namespaces run when started as root and skip with a reason otherwise.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
./scripts/check_layers.sh

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --timeout 600
}

echo "== normal build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
[ "${IPDNS_QUICK:-0}" = 1 ] && exit 0

./scripts/display_tests.sh build

echo "== Debian package: build, install, use, purge"
if [ "$(id -u)" -eq 0 ]; then
  ./tests/package/check_package.sh
else
  echo "skipped: installing a package and making network namespaces need root"
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0" \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DIPDNS_SANITIZE=ON

echo "== ThreadSanitizer build (the tests whose code runs threads: the resolver pool, the run)"
tsan_tests=(platform/platform_tests toolkit/toolkit_tests net/net_tests lookup/lookup_tests
            tracing/tracing_tests reliability/reliability_tests)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DIPDNS_TSAN=ON
cmake --build build-tsan --target "${tsan_tests[@]##*/}"
for test in "${tsan_tests[@]}"; do
  # The tests that run code in a forked child (a namespace without network) fork a process whose
  # resolver pool has threads; the child starts a pool of its own.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0" "build-tsan/tests/$test"
done

echo "== fuzzing"
./scripts/fuzz.sh
