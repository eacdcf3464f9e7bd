#!/usr/bin/env bash
# Times MurvaneWorker mesh_slice on one mesh (wall time and peak memory by GNU time).
#
#   mesh_slice_worker.sh WORKER MESH.stl [OUT_DIR]
#
# 10 mm layers, 40 mm beads, 2 walls, no infill; the G-code goes to OUT_DIR (default: a folder
# beside the mesh). Usable as the EXTRA_CMD of a timing script:
#   EXTRA_CMD='bench/mesh_slice_worker.sh build/MurvaneWorker {in} $(dirname {out})'
# Generate the 1.2 M-face test mesh with bench/make_twist_mesh.py.
set -eu
worker=$1
mesh=$(realpath "$2")
out=${3:-$(dirname "$mesh")/mesh_slice_out}
mkdir -p "$out"
request=$out/request.json
cat > "$request" <<JSON
{"specs": [{"path": "$mesh", "kind": "stl"}],
 "output_dir": "$out", "output_stem": "bench", "machine": "zu1",
 "layer_height": 10.0, "bead_width": 40.0, "wall_count": 2, "infill_density": 0.0,
 "mesh_cache_dir": "$out/cache"}
JSON
/usr/bin/time -v "$worker" mesh_slice "$request" "$out/result.json" 2> "$out/time.txt" || {
    cat "$out/time.txt" >&2
    exit 1
}
grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$out/time.txt"
