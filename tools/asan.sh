#!/usr/bin/env bash
# Builds the desktop tests with AddressSanitizer in build-asan/ and runs the start page's card
# tests there: a card's own request rebuilds the grid that holds it, so a card released too early
# shows up as a use after free.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-6}"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMURVANE_BUILD_GUI=ON -DMURVANE_SANITIZE=address >/dev/null
cmake --build build-asan -j "$jobs" --target gui_tests
# Qt and the X libraries keep some allocations until exit; only memory errors count here.
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1"
tools/with_xvfb.sh build-asan/tests/gui_tests --gtest_filter='ProjectCardGrid.*'
