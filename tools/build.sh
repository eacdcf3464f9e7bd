#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/deps.sh
# Extra arguments go to the configure step (test.sh builds the benchmarks too, so they never rot).
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
# One compile job per core, but no more than the free memory carries (about 1.5 GB per job for
# the heaviest test and GUI units), so a build never ends with the compiler killed.
jobs=$(nproc)
mem_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
if [ "${mem_kb:-0}" -gt 0 ]; then
  by_mem=$(( mem_kb / (1536 * 1024) ))
  [ "$by_mem" -lt 1 ] && by_mem=1
  [ "$by_mem" -lt "$jobs" ] && jobs=$by_mem
fi
cmake --build build -j "$jobs"
