#!/usr/bin/env bash
# Installs what is missing, builds Release (the benchmarks included, so a change that breaks one
# fails here) and runs every test, in the C locale and in a
# decimal-comma one (no text may follow the process locale); then every test program once more
# whole, all its cases in one process, where a case that leaves something behind for the next
# fails (ctest runs one case per process).
set -euo pipefail
cd "$(dirname "$0")"
./tools/build.sh --tests -DMURVANE_BUILD_BENCH=ON
cd build
LC_ALL=C ctest --output-on-failure -j "$(nproc)" --timeout 600
LC_ALL=ru_RU.UTF-8 ctest --output-on-failure -j "$(nproc)" --timeout 600

# From the programs' folder, where ctest runs them too.
cd tests
whole=()
for program in core_tests worker_tests engine_tests gui_tests; do
  [ -x "$program" ] || continue
  run=("./$program" --gtest_brief=1)
  [ "$program" = gui_tests ] && run=(../../tools/with_xvfb.sh "${run[@]}")
  ( LC_ALL=C timeout 1800 "${run[@]}" >"$program.whole.log" 2>&1 ) &
  whole+=("$!:$program")
done
failed=0
for entry in "${whole[@]}"; do
  if wait "${entry%%:*}"; then
    echo "whole run of ${entry#*:}: passed"
  else
    echo "whole run of ${entry#*:}: FAILED"
    cat "${entry#*:}.whole.log"
    failed=1
  fi
done
exit "$failed"
