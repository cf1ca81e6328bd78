#!/usr/bin/env bash
# Installs what is missing, builds Gizlova three times (plain, with AddressSanitizer and
# UndefinedBehaviorSanitizer, with ThreadSanitizer) and runs the whole test suite in each build,
# headless. Every suite always runs; the script fails when any has a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
status=0

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs") || status=1

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIZLOVA_SANITIZE=ON -DGIZLOVA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs") || status=1
unset ASAN_OPTIONS UBSAN_OPTIONS

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGIZLOVA_TSAN=ON -DGIZLOVA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
# The test programs and the command-line programs they start run OpenCV's loops inline (its
# thread pool is not instrumented), so reports concern the project's own threads. Qt, OpenCV and
# the codecs are Debian's uninstrumented builds: allocations they make and free on their own
# threads are not reported (ignore_noninstrumented_modules); the suppressions name uninstrumented
# libraries only.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp"
(cd build-tsan && ctest --output-on-failure -j"$jobs") || status=1

exit "$status"
