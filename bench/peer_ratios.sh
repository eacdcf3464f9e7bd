#!/usr/bin/env bash
# Medians of alternating runs of our worker and the peer slicers of ../shared/bench/peers.sh on
# the same meshes, and our wall time as a ratio of the faster peer's (and of the lighter one's:
# the peer with the smaller peak memory).
#
#   peer_ratios.sh WORKER RUNS CORES MESH_NAME...
#
# CORES is "all" or "1" (every run pinned to CPU 0, as peers.sh pins them). The meshes are
# $PEER_BENCH_DIR/MESH_NAME.stl (peers.sh generates a_wall, b_column, c_twist300k, d_twist1200k;
# bench/make_twist_mesh.py writes others). Where $PEER_BENCH_DIR/MESH_NAME.models exists, its
# lines (PATH or PATH@X,Y) are the models our worker slices as one request of several models,
# while the peers slice MESH_NAME.stl, which should hold the same models placed alike. Each round
# runs every peer and then ours, once per mesh; one untimed round first warms the page cache. Our
# timed command is the worker alone and the move of its G-code (its request is written before),
# with an empty mesh cache in every round. Example (four tubes, 594 640 faces):
#   for n in 133 212 260; do python3 bench/make_twist_mesh.py $DIR/t$n.stl $n $n; done
#   printf '%s\n' $DIR/t133.stl@500,500 $DIR/t212.stl@1300,500 $DIR/t260.stl@2200,500 \
#       $DIR/t133.stl@500,1400 > $DIR/four.models      # and four.stl with the same placement
#   PEER_BENCH_DIR=$DIR bench/peer_ratios.sh build/MurvaneWorker 5 all c_twist300k four
set -eu
here=$(cd "$(dirname "$0")" && pwd)
peers_sh=${PEERS_SH:-$here/../../shared/bench/peers.sh}
worker=$(realpath "$1")
runs=$2
cores=$3
shift 3
dir=${PEER_BENCH_DIR:-${TMPDIR:-/tmp}/peer-bench}
peers=${PEERS:-"cura prusa-classic"}
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT

# The request is written before the timed command, which is the worker and the move of its
# G-code to where peers.sh looks for it; each round starts with an empty mesh cache, as the peers
# have none.
request_for() { # MESH_NAME OUT.gcode -> request path
    local models=$dir/$1.models
    rm -rf "$2.work"
    if [ -s "$models" ]; then
        mapfile -t parts < "$models"
        "$here/mesh_slice_request.sh" "$2" "${parts[@]}"
    else
        "$here/mesh_slice_request.sh" "$2" "$dir/$1.stl"
    fi
}

for ((round = 0; round <= runs; round++)); do
    for mesh in "$@"; do
        out=$dir/out.ratios.$round
        mkdir -p "$out"
        gcode=$out/extra.$mesh.gcode
        request=$(request_for "$mesh" "$gcode")
        printf -v timed '%q mesh_slice %q %q > /dev/null 2>&1 && mv %q {out}' \
            "$worker" "$request" "$gcode.work/result.json" "$gcode.work/bench_zu1.gcode"
        PEER_BENCH_DIR=$dir PEER_OUT=$out PEERS="$peers" MESHES=$mesh PEER_CORES=$cores PEER_REPEAT=1 \
            EXTRA_CMD="$timed" bash "$peers_sh" 2>/dev/null |
            awk -F'\t' -v r="$round" 'NR > 1 && $1 !~ /^floor/ {print r "\t" $1 "\t" $2 "\t" $5 "\t" $6 "\t" $10}' >> "$rows"
    done
done

python3 - "$rows" <<'PY'
import statistics, sys
times, peaks, failed = {}, {}, set()
for line in open(sys.argv[1]):
    rnd, peer, mesh, wall, peak, status = line.rstrip("\n").split("\t")
    if rnd == "0":
        continue  # the warm-up round
    if status != "ok":
        failed.add((peer, mesh))
        continue
    times.setdefault((mesh, peer), []).append(float(wall))
    peaks.setdefault((mesh, peer), []).append(float(peak))
meshes = list(dict.fromkeys(m for m, _ in times))
print("mesh\tpeer\truns\tmedian_wall_s\tpeak_mb")
for mesh in meshes:
    for (m, peer), walls in times.items():
        if m == mesh:
            print(f"{mesh}\t{peer}\t{len(walls)}\t{statistics.median(walls):.3f}\t{max(peaks[(m, peer)]):.0f}")
print()
print("mesh\tours/faster_peer\tours/lighter_peer")
for mesh in meshes:
    ours = times.get((mesh, "extra"))
    others = [(statistics.median(w), max(peaks[(m, p)]), p) for (m, p), w in times.items() if m == mesh and p != "extra"]
    if not ours or not others:
        continue
    mine = statistics.median(ours)
    faster = min(others)
    lighter = min(others, key=lambda o: o[1])
    print(f"{mesh}\t{mine / faster[0]:.2f} ({faster[2]})\t{mine / lighter[0]:.2f} ({lighter[2]})")
for peer, mesh in sorted(failed):
    print(f"failed: {peer} on {mesh}")
PY
