#!/usr/bin/env bash
# Writes the mesh_slice request of bench/mesh_slice_worker.sh for OUT.gcode (10 mm layers, 40 mm
# beads, 2 walls, no infill; LAYER_HEIGHT and BEAD_WIDTH in the environment change the first two)
# into the folder OUT.gcode.work, and prints the request's path. A mesh given as PATH@X,Y is
# moved by X, Y mm; meshes after the first join the request as further models. The worker then
# writes OUT.gcode.work/bench_zu1.gcode, and keeps its mesh cache in OUT.gcode.work/cache.
#
#   mesh_slice_request.sh OUT.gcode MESH.stl [MESH.stl@X,Y ...]
set -eu
gcode=$(realpath -m "$1")
work=$gcode.work
mkdir -p "$work"
spec() { # PATH[@X,Y] -> one JSON spec
    local path=${1%@*} x=0 y=0
    if [ "$path" != "$1" ]; then
        local at=${1##*@}
        x=${at%,*}
        y=${at#*,}
    fi
    printf '{"path": "%s", "kind": "stl", "move_x": %s, "move_y": %s}' "$(realpath "$path")" "$x" "$y"
}
specs=$(spec "$2")
for extra in "${@:3}"; do specs="$specs, $(spec "$extra")"; done
request=$work/request.json
cat > "$request" <<JSON
{"specs": [$specs],
 "output_dir": "$work", "output_stem": "bench", "machine": "zu1",
 "layer_height": ${LAYER_HEIGHT:-10.0}, "bead_width": ${BEAD_WIDTH:-40.0}, "wall_count": 2, "infill_density": 0.0,
 "mesh_cache_dir": "$work/cache"}
JSON
echo "$request"
