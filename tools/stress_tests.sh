#!/usr/bin/env bash
# Runs the test suite (ctest in build/) RUNS times, PARALLEL runs at a time, beside LOAD busy
# loops that keep the cores loaded, and lists every case that failed in at least one run with the
# number of runs it failed in. A suite that never fails at random lists nothing.
#
#   tools/stress_tests.sh [-n RUNS] [-p PARALLEL] [-j CTEST_JOBS] [-l LOAD] [-o DIR] [-- CTEST_ARGS...]
#
# Defaults: 30 runs, 2 at a time, ctest -j 6 each, one busy loop per core (nproc). CTEST_ARGS go
# to every ctest call (for example -R 'Printer|History' to stress a part). Each run's ctest output
# is kept in DIR/run-N.log (build/stress by default); the exit code is 1 when any case failed.
set -uo pipefail
cd "$(dirname "$0")/.."

runs=30
parallel=2
jobs=6
load=$(nproc)
out=build/stress
while getopts "n:p:j:l:o:h" opt; do
  case "$opt" in
    n) runs=$OPTARG ;;
    p) parallel=$OPTARG ;;
    j) jobs=$OPTARG ;;
    l) load=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,11p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift

if [ ! -f build/CTestTestfile.cmake ]; then
  echo "stress_tests.sh: build/ has no tests; run tools/build.sh first" >&2
  exit 2
fi
rm -rf "$out"
mkdir -p "$out"

loaders=()
stop_load() {
  for pid in "${loaders[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loaders[@]}"; do wait "$pid" 2>/dev/null; done
  loaders=()
}
trap stop_load EXIT
trap 'exit 143' TERM INT
for _ in $(seq 1 "$load"); do
  ( while :; do :; done ) &
  loaders+=("$!")
done

started=$(date +%s)
run_one() {
  local n=$1
  # Its log's summary names the failed cases.
  ctest --test-dir build -j "$jobs" --timeout 600 --output-on-failure "$@" >"$out/run-$n.log" 2>&1
  echo "$?" >"$out/run-$n.rc"
}
for n in $(seq 1 "$runs"); do
  while [ "$(jobs -rp | wc -l)" -ge "$((parallel + load))" ]; do wait -n; done
  run_one "$n" "$@" &
done
while [ "$(jobs -rp | wc -l)" -gt "$load" ]; do wait -n; done
stop_load
elapsed=$(( $(date +%s) - started ))

# ctest's summary lists each failed case as "<number> - <name> (Failed|Timeout|...)".
failed_runs=0
for n in $(seq 1 "$runs"); do
  [ "$(cat "$out/run-$n.rc" 2>/dev/null || echo 1)" = "0" ] || failed_runs=$((failed_runs + 1))
done
echo "stress: $runs runs, $parallel at a time, ctest -j $jobs, $load busy loops, ${elapsed}s"
echo "stress: $failed_runs of $runs runs had a failure"
listed=$(for n in $(seq 1 "$runs"); do
  sed -n '/The following tests FAILED:/,$p' "$out/run-$n.log" 2>/dev/null |
    sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (.*)$/\1/p' | sort -u
done | sort | uniq -c | sort -rn)
if [ -n "$listed" ]; then
  echo "stress: cases that failed (runs failed in, case):"
  echo "$listed"
  exit 1
fi
[ "$failed_runs" -eq 0 ] || exit 1
echo "stress: no case failed"
