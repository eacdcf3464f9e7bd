#!/usr/bin/env bash
# Times two MurvaneWorker builds on the same mesh slice in alternating runs and prints the
# median and the fastest wall time, CPU time (user + system) and peak memory of each, by
# bench/mesh_slice_worker.sh (10 mm layers, 40 mm beads, 2 walls, no infill).
#
#   compare_workers.sh WORKER_A WORKER_B RUNS CORES MESH.stl [MESH.stl@X,Y ...]
#
# CORES is "all" or a CPU list for taskset ("3" pins every run to CPU 3). Each build first slices
# once untimed, which fills its mesh cache; the timed runs then read the cache, as repeated runs
# of ../shared/bench/peers.sh do. Also checks that both builds wrote the same G-code. Example,
# one core, the 302 760-face tube:
#   python3 bench/make_twist_mesh.py /tmp/t260.stl 290 260
#   bench/compare_workers.sh old/MurvaneWorker build/MurvaneWorker 5 3 /tmp/t260.stl
set -eu
here=$(cd "$(dirname "$0")" && pwd)
a=$(realpath "$1")
b=$(realpath "$2")
runs=$3
cores=$4
mesh=$5
shift 5
extra=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pin=()
[ "$cores" = all ] || pin=(taskset -c "$cores")
seconds() { # h:mm:ss.cc or m:ss.cc -> seconds
    awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }' <<< "$1"
}
one() { # WORKER TAG -> "wall cpu peak_mb"
    local out=$work/$2.gcode
    "${pin[@]}" "$here/mesh_slice_worker.sh" "$1" "$mesh" "$out" "${extra[@]}" > "$work/times.txt"
    local wall user sys rss
    wall=$(seconds "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/times.txt")")
    user=$(sed -n 's/.*User time (seconds): //p' "$work/times.txt")
    sys=$(sed -n 's/.*System time (seconds): //p' "$work/times.txt")
    rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/times.txt")
    echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $(awk -v r="$rss" 'BEGIN { printf "%.1f", r / 1024 }')"
}
one "$a" a > /dev/null
one "$b" b > /dev/null
for ((i = 1; i <= runs; ++i)); do
    one "$a" a >> "$work/a.txt"
    one "$b" b >> "$work/b.txt"
done
if cmp -s "$work/a.gcode" "$work/b.gcode"; then same=yes; else same=NO; fi
summary() { # FILE COLUMN -> "median min"
    cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1] }'
}
printf 'build\twall_median_s\twall_min_s\tcpu_median_s\tcpu_min_s\tpeak_mb_median\n'
for side in a b; do
    read -r wm wn <<< "$(summary "$work/$side.txt" 1)"
    read -r cm cn <<< "$(summary "$work/$side.txt" 2)"
    read -r mm _ <<< "$(summary "$work/$side.txt" 3)"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$wm" "$wn" "$cm" "$cn" "$mm"
done
echo "same G-code: $same"
