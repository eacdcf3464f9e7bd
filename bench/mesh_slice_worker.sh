#!/usr/bin/env bash
# Times MurvaneWorker mesh_slice on one mesh (wall time and peak memory by GNU time).
#
#   mesh_slice_worker.sh WORKER MESH.stl OUT.gcode
#
# 10 mm layers, 40 mm beads, 2 walls, no infill. The request, result, timing and mesh cache go
# to the folder OUT.gcode.work. Fits the EXTRA_CMD hook of a timing script:
#   EXTRA_CMD="$PWD/bench/mesh_slice_worker.sh $PWD/build/MurvaneWorker {in} {out}"
# bench/make_twist_mesh.py writes the 1.2 M-face test mesh.
set -eu
worker=$1
mesh=$(realpath "$2")
gcode=$(realpath -m "$3")
work=$gcode.work
mkdir -p "$work"
request=$work/request.json
cat > "$request" <<JSON
{"specs": [{"path": "$mesh", "kind": "stl"}],
 "output_dir": "$work", "output_stem": "bench", "machine": "zu1",
 "layer_height": 10.0, "bead_width": 40.0, "wall_count": 2, "infill_density": 0.0,
 "mesh_cache_dir": "$work/cache"}
JSON
if ! /usr/bin/time -v "$worker" mesh_slice "$request" "$work/result.json" 2> "$work/time.txt"; then
    cat "$work/time.txt" >&2
    exit 1
fi
mv "$work/bench_zu1.gcode" "$gcode"
grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$work/time.txt"
