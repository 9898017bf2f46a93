#!/usr/bin/env bash
# Builds and runs every test: the C++ unit tests (normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer) and the Python tests
# against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export VIRELOC_NO_UPDATE_CHECK=1 VIRELOC_NOSPLASH=1
jobs=$(nproc)

cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIRELOC_BUILD_TESTS=ON -DVIRELOC_BUILD_PYTHON=OFF >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests/tests/cpp -j "$jobs" --output-on-failure

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIRELOC_SANITIZE=ON -DVIRELOC_BUILD_TESTS=ON -DVIRELOC_BUILD_PYTHON=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize/tests/cpp -j "$jobs" --output-on-failure

# Run from the tests folder so the installed module is imported, not sources.
status=0
(cd tests/python && python3 -m pytest -q -p no:cacheprovider .) || status=$?
# pytest's "no tests collected" is not a failure of the suite.
[ "$status" -eq 5 ] && status=0
exit "$status"
