#!/usr/bin/env bash
# Installs what is missing, configures build/ and builds it.
#   tools/build.sh [--tests] [--target NAME]... [CMAKE_CONFIGURE_ARGS]...
# --tests also installs what only the tests need; --target builds only the named targets (with
# what they link), otherwise everything is built. Other arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
deps_args=()
targets=()
configure_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tests) deps_args+=(--tests) ;;
    --target) shift; targets+=(--target "$1") ;;
    *) configure_args+=("$1") ;;
  esac
  shift
done
./tools/deps.sh "${deps_args[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${configure_args[@]}" >/dev/null
# One compile job per core, but no more than the free memory carries (about 1.5 GB per job for
# the heaviest test and GUI units), so a build never ends with the compiler killed.
jobs=$(nproc)
mem_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
if [ "${mem_kb:-0}" -gt 0 ]; then
  by_mem=$(( mem_kb / (1536 * 1024) ))
  [ "$by_mem" -lt 1 ] && by_mem=1
  [ "$by_mem" -lt "$jobs" ] && jobs=$by_mem
fi
cmake --build build -j "$jobs" "${targets[@]}"
