#!/usr/bin/env bash
# Builds the bridge and its tests with ThreadSanitizer in build-tsan/ and runs the bridge's
# thread tests there; any data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-6}"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURVANE_BUILD_GUI=OFF -DMURVANE_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target engine_tests MurvaneWorker
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build-tsan/tests/engine_tests --gtest_filter='SlicerAdapter.*'
