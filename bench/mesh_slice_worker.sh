#!/usr/bin/env bash
# Times MurvaneWorker mesh_slice on one mesh, or on several models of one request (wall time,
# CPU time and peak memory by GNU time).
#
#   mesh_slice_worker.sh WORKER MESH.stl OUT.gcode [MESH.stl@X,Y ...]
#
# 10 mm layers, 40 mm beads, 2 walls, no infill (LAYER_HEIGHT and BEAD_WIDTH in the environment
# change the first two). A mesh given as PATH@X,Y is moved by X, Y mm;
# meshes after OUT.gcode join the request as further models. The request, result, timing and mesh
# cache go to the folder OUT.gcode.work. Fits the EXTRA_CMD hook of a timing script:
#   EXTRA_CMD="$PWD/bench/mesh_slice_worker.sh $PWD/build/MurvaneWorker {in} {out}"
# bench/make_twist_mesh.py writes the twisted test tubes, e.g. four placed apart (594 k faces):
#   for n in 133 212 260; do python3 bench/make_twist_mesh.py /tmp/t$n.stl $n $n; done
#   bench/mesh_slice_worker.sh build/MurvaneWorker /tmp/t133.stl@500,500 /tmp/four.gcode \
#       /tmp/t212.stl@1300,500 /tmp/t260.stl@2200,500 /tmp/t133.stl@500,1400
set -eu
worker=$1
here=$(cd "$(dirname "$0")" && pwd)
gcode=$(realpath -m "$3")
work=$gcode.work
request=$("$here/mesh_slice_request.sh" "$gcode" "$2" "${@:4}")
if ! /usr/bin/time -v "$worker" mesh_slice "$request" "$work/result.json" 2> "$work/time.txt"; then
    cat "$work/time.txt" >&2
    exit 1
fi
mv "$work/bench_zu1.gcode" "$gcode"
grep -E "Elapsed \(wall clock\)|User time|System time|Maximum resident set size" "$work/time.txt"
