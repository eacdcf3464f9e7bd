#!/bin/sh
# Peak resident memory of building the cached triangle table of a generated 1.2 M-face binary
# STL (one cache miss), measured by /usr/bin/time -v. Run from the build folder configured with
# -DMURVANE_BUILD_BENCH=ON.
set -e
bench=${1:-./bench/bench_compact_mesh}
/usr/bin/time -v "$bench" --benchmark_filter='^BM_BuildCompactSource/' 2>&1 |
    grep -E 'BM_|Maximum resident set size|Elapsed \(wall clock\)'
