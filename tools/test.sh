#!/usr/bin/env bash
# Builds and runs every test: a Release build, then an address+undefined
# sanitizer build of the same tests (the window tests, the long flows and the
# pip build of the Python package run in the first only).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# ctest runs the test programs side by side and each uses every core, so the
# machine is oversubscribed many times over; idle OpenMP threads that spin
# after each parallel region (the default) would take the cores from the
# threads that have work.
export OMP_WAIT_POLICY=passive

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$jobs"
(cd build/release && ctest --output-on-failure -j"$jobs" --timeout 900)

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMCFLOW_SANITIZE=ON
cmake --build build/sanitize -j"$jobs"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs" --timeout 900 -LE "window|long|package")
