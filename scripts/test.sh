#!/usr/bin/env bash
# Builds and runs every test: the C++ unit tests (normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer), the Python tests against
# the installed module and the main example; the benchmarks are built (not
# timed) so that they keep compiling.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python_tools.sh
PYTHON=$PY bash scripts/setup.sh --examples

export VIRELOC_NO_UPDATE_CHECK=1 VIRELOC_NOSPLASH=1
jobs=$(nproc)

# The C++ tests of the NumPy conversions embed the same interpreter the module
# was installed into; without its embedding library the configuration fails
# and names the package that installs it.
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIRELOC_BUILD_TESTS=ON \
      -DVIRELOC_BUILD_BENCHMARKS=ON -DVIRELOC_BUILD_PYTHON=OFF -DVIRELOC_REQUIRE_EMBEDDED_TESTS=ON \
      -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests/tests/cpp -j "$jobs" --output-on-failure

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVIRELOC_SANITIZE=ON -DVIRELOC_BUILD_TESTS=ON -DVIRELOC_BUILD_PYTHON=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize/tests/cpp -j "$jobs" --output-on-failure

# Run from the tests folder so the installed module is imported, not sources.
# Any non-zero status fails, "no tests collected" (5) included.
(cd tests/python && "$PY" -m pytest -q -p no:cacheprovider .)

# The main example, its files and plots in a folder of its own; what it
# prints is checked against the references of its figures.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
VIRELOC_STUDY_OUTPUT="$out" "$PY" examples/beam_study.py >"$out/log.txt" 2>"$out/messages.txt" || {
  cat "$out/log.txt" "$out/messages.txt"; echo "the main example failed"; exit 1; }
"$PY" tests/python/beam_study_figures.py "$out/log.txt" || {
  cat "$out/log.txt"; echo "the main example's figures disagree with their references"; exit 1; }
echo "main example: done ($(ls "$out" | wc -l) files)"
